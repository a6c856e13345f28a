#!/usr/bin/env bash
# installer_test.sh SETUP_EXE ZIP MAKE_INPUTS_EXE FILE_VERSION_EXE VERSION: the Windows packages
# under wine, on a display with a window manager and a wine prefix of its own (with_openbox.sh
# and with_wine.sh give both). The installer, silent, puts the programs under Program Files with
# a Start-menu entry, makes .kss files open with kisshex and lists its uninstaller; both programs
# carry the icon and VERSION as they show it (file_version.exe reads them); kisshex.exe FILE
# converts from there; the silent uninstall leaves nothing behind. The zip holds the two
# programs, the README and the licence text in one folder, and they run from it.
set -euo pipefail
setup=$1
zip=$2
inputs=$3
file_version=$4
version=$5

work=$(mktemp -d)
program=
stop() {
    [ -n "$program" ] && kill "$program" 2>/dev/null || true
    rm -rf "$work"
}
trap stop EXIT
fail() {
    echo "installer_test: $*" >&2
    exit 1
}
within() {
    local end=$((SECONDS + $1))
    shift
    until "$@"; do
        [ "$SECONDS" -ge "$end" ] && return 1
        sleep 0.1
    done
}
same() { cmp -s "$1" "$2"; }
# A registry value as `wine reg query` shows it, or nothing when the key or value is missing.
reg_value() {
    local which=(/ve)
    [ $# -gt 1 ] && which=(/v "$2")
    wine reg query "$1" "${which[@]}" 2>/dev/null | tr -d '\r' | awk -F'    ' 'NF >= 4 {print $4}'
}
reg_key() { wine reg query "$1" >/dev/null 2>&1; }

mkdir -p "$work/start" "$work/caps"
(cd "$work/caps" && wine "$inputs")

# What a fresh prefix holds before, to compare with after the uninstall.
snapshot() {
    (cd "$WINEPREFIX/drive_c" && find . -path ./users -prune -o -path ./windows -prune -o -print |
        sort)
}
before=$(snapshot)

wine "$setup" /S
wineserver -w
dir="$WINEPREFIX/drive_c/Program Files/kisshex"
for file in kisshex.exe kisshex-cli.exe README.txt COPYRIGHT.txt LICENSE.txt uninstall.exe; do
    [ -f "$dir/$file" ] || fail "$file is not installed"
done
menu="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/kisshex.lnk"
[ -f "$menu" ] || fail "no Start-menu entry"
for program in kisshex kisshex-cli; do
    shown=$(wine "$file_version" "C:\\Program Files\\kisshex\\$program.exe" | tr -d '\r')
    [ "$shown" = "$version $version 1" ] ||
        fail "$program.exe's version information and icons: $shown"
done

classes='HKLM\Software\Classes'
[ "$(reg_value "$classes\\.kss")" = kisshex.capture ] || fail ".kss is not kisshex's"
command=$(reg_value "$classes\\kisshex.capture\\shell\\open\\command")
[ "$command" = '"C:\Program Files\kisshex\kisshex.exe" "%1"' ] ||
    fail "a .kss opens with: $command"
uninstall='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\kisshex'
reg_value "$uninstall" DisplayName | grep -q '^kisshex ' || fail "not in the programs list"
[ "$(reg_value "$uninstall" QuietUninstallString)" = '"C:\Program Files\kisshex\uninstall.exe" /S' ] ||
    fail "no silent uninstall in the programs list"

# kisshex.exe FILE from the installed folder: the .HEX file goes to the start folder.
(cd "$work/start" && exec wine "C:\\Program Files\\kisshex\\kisshex.exe" "$(winepath -w "$work/caps/capture.kss")") &
program=$!
within 60 same "$work/caps/capture.expected.HEX" "$work/start/capture.HEX" ||
    fail "kisshex.exe FILE did not write the model's .HEX file"
kill "$program" 2>/dev/null || true
wineserver -k
program=
(cd "$work/start" && wine "C:\\Program Files\\kisshex\\kisshex-cli.exe" --version) | grep -q kisshex ||
    fail "the installed kisshex-cli.exe does not run"

wine "C:\\Program Files\\kisshex\\uninstall.exe" /S
wineserver -w
within 30 test ! -e "$dir" || fail "the program folder is still there"
[ ! -e "$menu" ] || fail "the Start-menu entry is still there"
for key in "$classes\\.kss" "$classes\\kisshex.capture" "$uninstall"; do
    ! reg_key "$key" || fail "$key is still in the registry"
done
after=$(snapshot)
[ "$before" = "$after" ] || fail "the uninstall left: $(diff <(echo "$before") <(echo "$after"))"

# The zip: one folder with the two programs, the README and the licence text.
(cd "$work" && unzip -q "$zip")
folder=$(basename "$zip" -win64.zip)
held=$(cd "$work" && find "$folder" -type f | sort)
expected="$folder/COPYRIGHT.txt
$folder/LICENSE.txt
$folder/README.txt
$folder/kisshex-cli.exe
$folder/kisshex.exe"
[ "$held" = "$expected" ] || fail "the zip holds: $held"
(cd "$work/start" && wine "$work/$folder/kisshex-cli.exe" "$(winepath -w "$work/caps/dump.txt")" >/dev/null) ||
    fail "kisshex-cli.exe does not run from the zip"
same "$work/caps/dump.expected.HEX" "$work/start/dump.HEX" || fail "the zip's kisshex-cli.exe wrote another dump.HEX"
echo "installer_test: ok"
