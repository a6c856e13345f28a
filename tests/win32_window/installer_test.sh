#!/usr/bin/env bash
# installer_test.sh SETUP_EXE ZIP MAKE_INPUTS_EXE FILE_VERSION_EXE SHORTCUT_EXE VERSION SHOTS_DIR
#                   README EXAMPLES_DIR:
# the Windows packages under wine, on a display with a window manager and a wine prefix of its
# own (with_openbox.sh and with_wine.sh give both).
# - The installer asks Windows for nothing at its start. Silent, it installs for the user alone
#   (/S: the user's own programs folder, Start menu and registry) or for everyone (/S /AllUsers:
#   Program Files, the machine's Start menu and registry), each leaving the other place alone:
#   both programs, the README for Windows and the example .bat files, kisshex, "Kisshex
#   Station" (kisshex.exe --station, which opens the station window) and "Kisshex command
#   prompt" in the Start menu (the prompt finds kisshex-cli), "Kisshex Station" with --start in
#   the installing user's Startup folder only when /LogOn asks for it, .kss files opened with
#   kisshex, an entry in the list of programs with VERSION as the programs show it. kisshex.exe FILE converts from there, and the list's silent
#   uninstall leaves nothing behind. The setup file, the programs and the uninstaller carry
#   VERSION and the icon (file_version.exe and shortcut.exe read them as Windows does).
# - Through its pages (licence, for whom, components, folder, finish), each shot to SHOTS_DIR as
#   installer-*.png, "for everyone" goes to Program Files, the station at log-on stays off unless
#   ticked, and "Run kisshex" starts the window.
# - The zip holds the two programs, the README for Windows, the example .bat files and the licence
#   text in one folder kisshex-VERSION, and they run from it.
# README is the README for Windows (README-windows.txt, shipped as README.txt) and EXAMPLES_DIR
# the folder of the .bat files shipped in examples\, both with the CR LF line ends they keep.
set -euo pipefail
setup=$1
zip=$2
inputs=$3
file_version=$4
shortcut=$5
version=$6
shots=$7
readme=$8
examples_dir=$9
examples=()
for bat in "$examples_dir"/*.bat; do
    examples+=("examples\\$(basename "$bat")")
done
[ ${#examples[@]} -gt 0 ] || { echo "installer_test: no .bat files in $examples_dir" >&2; exit 1; }

work=$(mktemp -d)
program=
stop() {
    [ -n "$program" ] && kill "$program" 2>/dev/null || true
    rm -rf "$work"
}
trap stop EXIT
fail() {
    echo "installer_test: $*" >&2
    import -window root "$shots/installer-failed.png" 2>/dev/null || true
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
shown() { [ -n "$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n1)" ]; }
# A path with the variables of a Windows one filled in, as cmd does.
win() { wine cmd /c echo "$1" | tr -d '\r"'; }
unix() { winepath -u "$1" 2>/dev/null; }
# A registry value as `wine reg query` shows it, or nothing when the key or value is missing.
# A reg.exe started as the last one's wineserver shuts down may find none and print nothing
# (seen on a busy machine): a value not found is asked for again before it is taken as absent.
reg_value() {
    local which=(/ve) value try
    [ $# -gt 1 ] && which=(/v "$2")
    for try in 1 2 3; do
        value=$(wine reg query "$1" "${which[@]}" 2>/dev/null | tr -d '\r' |
            awk -F'    ' 'NF >= 4 {print $4}')
        [ -n "$value" ] && break
    done
    printf '%s\n' "$value"
}
reg_key() { wine reg query "$1" >/dev/null 2>&1; }
link_field() { wine "$shortcut" "$1" | tr -d '\r' | sed -n "s/^$2 //p"; }
properties() { wine "$file_version" "$1" | tr -d '\r'; }

mkdir -p "$work/start" "$work/caps" "$shots"
(cd "$work/caps" && wine "$inputs")

[ "$(basename "$setup")" = "kisshex-$version-setup.exe" ] || fail "the setup file is $(basename "$setup")"
[ "$(properties "$(winepath -w "$setup")")" = "$version $version 1" ] ||
    fail "the setup file's properties: $(properties "$(winepath -w "$setup")")"
# Windows reads this from the manifest before the installer starts.
grep -aq 'requestedExecutionLevel level="asInvoker"' "$setup" ||
    fail "the installer asks for an administrator's rights at its start"

documents=$(win '%USERPROFILE%\Documents')
# The installing user's own Startup folder, whoever the installation is for.
startup=$(win '%APPDATA%\Microsoft\Windows\Start Menu\Programs\Startup')
common_startup='C:\ProgramData\Microsoft\Windows\Start Menu\Programs\Startup'
station_link='Kisshex Station.lnk'
mkdir -p "$(unix "$documents")"
# What a fresh prefix holds before, to compare with after each uninstall.
snapshot() {
    (cd "$WINEPREFIX/drive_c" && find . -path ./windows -prune -o -path '*/Temp' -prune -o -print |
        sort)
}
before=$(snapshot)

# The two installations: how the installer is told, the registry that holds it and the other,
# the program folder and the other's, the Start menu's folder, and where its shortcuts start.
for who in me everyone; do
    case $who in
    me)
        options=(/S)
        at_log_on=no
        root=HKCU other=HKLM
        dir=$(win '%LOCALAPPDATA%\Programs\kisshex')
        elsewhere='C:\Program Files\kisshex'
        menu=$(win '%APPDATA%\Microsoft\Windows\Start Menu\Programs')
        starts_in=$documents
        ;;
    everyone)
        options=(/S /AllUsers /LogOn)
        at_log_on=yes
        root=HKLM other=HKCU
        dir='C:\Program Files\kisshex'
        elsewhere=$(win '%LOCALAPPDATA%\Programs\kisshex')
        menu='C:\ProgramData\Microsoft\Windows\Start Menu\Programs'
        starts_in='%USERPROFILE%\Documents'
        ;;
    esac
    wine "$setup" "${options[@]}" || fail "for $who: the silent install ended with status $?"
    wineserver -w
    for file in kisshex.exe kisshex-cli.exe README.txt COPYRIGHT.txt LICENSE.txt uninstall.exe \
        "${examples[@]}"; do
        [ -f "$(unix "$dir\\$file")" ] || fail "for $who: $file is not in $dir"
    done
    same "$(unix "$dir\\README.txt")" "$readme" || fail "for $who: README.txt is not $readme"
    for bat in "${examples[@]}"; do
        same "$(unix "$dir\\$bat")" "$examples_dir/${bat#examples\\}" ||
            fail "for $who: $bat is not the one in $examples_dir"
    done
    [ ! -e "$(unix "$elsewhere")" ] || fail "for $who: $elsewhere was made"
    for file in kisshex.exe kisshex-cli.exe uninstall.exe; do
        [ "$(properties "$dir\\$file")" = "$version $version 1" ] ||
            fail "for $who: $file's version information and icons: $(properties "$dir\\$file")"
    done

    [ "$(link_field "$menu\\kisshex.lnk" target)" = "$dir\\kisshex.exe" ] ||
        fail "for $who: the Start menu's kisshex starts $(link_field "$menu\\kisshex.lnk" target)"
    [ "$(link_field "$menu\\kisshex.lnk" folder)" = "$starts_in" ] ||
        fail "for $who: kisshex starts in $(link_field "$menu\\kisshex.lnk" folder)"
    station="$menu\\$station_link"
    [ "$(link_field "$station" target)" = "$dir\\kisshex.exe" ] ||
        fail "for $who: the Start menu's Kisshex Station starts $(link_field "$station" target)"
    [ "$(link_field "$station" arguments)" = "--station" ] ||
        fail "for $who: Kisshex Station runs kisshex.exe $(link_field "$station" arguments)"
    [ "$(link_field "$station" folder)" = "$starts_in" ] ||
        fail "for $who: Kisshex Station starts in $(link_field "$station" folder)"
    [ ! -e "$(unix "$common_startup\\$station_link")" ] ||
        fail "for $who: Kisshex Station starts at every user's log-on"
    if [ $at_log_on = yes ]; then
        [ "$(link_field "$startup\\$station_link" target)" = "$dir\\kisshex.exe" ] ||
            fail "for $who: at log-on, $(link_field "$startup\\$station_link" target) starts"
        [ "$(link_field "$startup\\$station_link" arguments)" = "--station --start" ] ||
            fail "for $who: at log-on, kisshex.exe $(link_field "$startup\\$station_link" arguments)"
    else
        [ ! -e "$(unix "$startup\\$station_link")" ] ||
            fail "for $who: Kisshex Station starts at log-on without /LogOn"
    fi
    prompt="$menu\\Kisshex command prompt.lnk"
    [ "$(link_field "$prompt" target)" = 'C:\windows\system32\cmd.exe' ] ||
        fail "for $who: the command prompt starts $(link_field "$prompt" target)"
    [ "$(link_field "$prompt" folder)" = "$starts_in" ] ||
        fail "for $who: the command prompt starts in $(link_field "$prompt" folder)"
    # What the prompt runs first, run by cmd as a batch file: kisshex-cli is on its PATH.
    arguments=$(link_field "$prompt" arguments)
    [ "${arguments:0:3}" = "/k " ] || fail "for $who: the command prompt runs cmd $arguments"
    printf '@%s\r\n' "${arguments:3}" >"$work/prompt.bat"
    (cd "$(unix "$documents")" && wine cmd /c "$(winepath -w "$work/prompt.bat")") |
        tr -d '\r' | grep -qx "kisshex-cli $version" ||
        fail "for $who: the command prompt does not find kisshex-cli ($arguments)"

    classes="$root\\Software\\Classes"
    [ "$(reg_value "$classes\\.kss")" = kisshex.capture ] || fail "for $who: .kss is not kisshex's"
    command=$(reg_value "$classes\\kisshex.capture\\shell\\open\\command")
    [ "$command" = "\"$dir\\kisshex.exe\" \"%1\"" ] || fail "for $who: a .kss opens with: $command"
    uninstall="$root\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\kisshex"
    [ "$(reg_value "$uninstall" DisplayName)" = "kisshex $version" ] ||
        fail "for $who: the programs list names it $(reg_value "$uninstall" DisplayName)"
    [ "$(reg_value "$uninstall" DisplayVersion)" = "$version" ] ||
        fail "for $who: the programs list gives version $(reg_value "$uninstall" DisplayVersion)"
    [ "$(reg_value "$uninstall" InstallLocation)" = "$dir" ] ||
        fail "for $who: the programs list has it in $(reg_value "$uninstall" InstallLocation)"
    quiet=$(reg_value "$uninstall" QuietUninstallString)
    [ "$quiet" = "\"$dir\\uninstall.exe\" /S" ] || fail "for $who: the silent uninstall is $quiet"
    for key in "$other\\Software\\Classes\\.kss" "$other\\Software\\Classes\\kisshex.capture" \
        "$other\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\kisshex"; do
        ! reg_key "$key" || fail "for $who: $key was written"
    done

    # kisshex.exe FILE from the installed folder: the .HEX file goes to the start folder.
    rm -f "$work/start/capture.HEX"
    (cd "$work/start" && exec wine "$dir\\kisshex.exe" "$(winepath -w "$work/caps/capture.kss")") &
    program=$!
    within 60 same "$work/caps/capture.expected.HEX" "$work/start/capture.HEX" ||
        fail "for $who: kisshex.exe FILE did not write the model's .HEX file"
    kill "$program" 2>/dev/null || true
    wineserver -k
    program=

    # The station's entry as the Start menu runs it: the station window opens.
    (cd "$(unix "$documents")" && exec wine "$dir\\kisshex.exe" $(link_field "$station" arguments)) &
    program=$!
    within 60 shown '^Kisshex Station$' || fail "for $who: Kisshex Station did not open its window"
    kill "$program" 2>/dev/null || true
    wineserver -k
    program=

    wine "$dir\\uninstall.exe" /S
    wineserver -w
    within 30 test ! -e "$(unix "$dir")" || fail "for $who: the program folder is still there"
    for link in kisshex.lnk 'Kisshex command prompt.lnk' "$station_link"; do
        [ ! -e "$(unix "$menu\\$link")" ] || fail "for $who: $link is still in the Start menu"
    done
    [ ! -e "$(unix "$startup\\$station_link")" ] ||
        fail "for $who: Kisshex Station still starts at log-on"
    for key in "$classes\\.kss" "$classes\\kisshex.capture" "$uninstall"; do
        ! reg_key "$key" || fail "for $who: $key is still in the registry"
    done
    after=$(snapshot)
    [ "$before" = "$after" ] ||
        fail "for $who: the uninstall left: $(diff <(echo "$before") <(echo "$after"))"
done

# The pages, with the keyboard: the licence accepted, for everyone, both components, the
# folder the choice gave, and the finish page's "Run kisshex" left ticked.
shot() { import -window root "$shots/installer-$1.png"; }
page() {
    sleep 1.5
    shot "$1"
}
wine "$setup" &
program=$!
within 30 shown "kisshex $version Setup" || fail "the installer's window did not show"
page 1-licence
xdotool key --clearmodifiers Return
page 2-for-whom
xdotool key --clearmodifiers alt+e
page 3-for-everyone
xdotool key --clearmodifiers Return
page 4-components
xdotool key --clearmodifiers Return
page 5-folder
xdotool key --clearmodifiers Return
within 30 test -f "$(unix 'C:\Program Files\kisshex\uninstall.exe')" ||
    fail "the installer's pages did not install for everyone"
[ ! -e "$(unix "$startup\\$station_link")" ] ||
    fail "the station at log-on was ticked without the user"
page 6-finish
xdotool key --clearmodifiers Return
within 30 shown 'Tavilo' || fail "Run kisshex did not start kisshex"
sleep 1
shot 7-kisshex
wineserver -k
program=
wine 'C:\Program Files\kisshex\uninstall.exe' /S
wineserver -w

# The zip: one folder with the two programs, the README, the examples and the licence text.
(cd "$work" && unzip -q "$zip")
folder=kisshex-$version
[ "$(basename "$zip")" = "$folder-win64.zip" ] || fail "the zip is $(basename "$zip")"
held=$(cd "$work" && find "$folder" -type f | sort)
expected=$(printf '%s\n' "$folder/COPYRIGHT.txt" "$folder/LICENSE.txt" "$folder/README.txt" \
    "$folder/kisshex-cli.exe" "$folder/kisshex.exe" "${examples[@]/#/$folder/}" | tr '\\' / | sort)
[ "$held" = "$expected" ] || fail "the zip holds: $held"
same "$work/$folder/README.txt" "$readme" || fail "the zip's README.txt is not $readme"
(cd "$work/start" && wine "$work/$folder/kisshex-cli.exe" "$(winepath -w "$work/caps/dump.txt")" >/dev/null) ||
    fail "kisshex-cli.exe does not run from the zip"
same "$work/caps/dump.expected.HEX" "$work/start/dump.HEX" || fail "the zip's kisshex-cli.exe wrote another dump.HEX"
echo "installer_test: ok"
