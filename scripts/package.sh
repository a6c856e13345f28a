#!/usr/bin/env bash
# Makes the Debian packages with CMake's packager and Debian's hardening flags, in
# build/package/: kisshex-cli_VERSION_ARCH.deb (the command line and the station's service, no
# Qt, no X) and kisshex_VERSION_ARCH.deb (the window program, on top of kisshex-cli), for the
# build machine's architecture.
#   --arm64   the same for arm64, cross-built with Debian's cross toolchain (build/package-arm64)
#   --check   then checks them: what each holds (dpkg-deb --contents), what it depends on, its
#             architecture, the binaries stripped, the desktop entries, the service unit
#             (systemd-analyze verify), and that the programs run from the package (arm64 ones
#             under qemu-aarch64)
# With --windows it makes the Windows packages instead, cross-built with mingw-w64:
# build/package/kisshex-VERSION-win64.zip and build/package/kisshex-VERSION-setup.exe (nsis).
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "${1:-}" = --windows ]; then
    scripts/deps.sh cmake ninja-build g++-mingw-w64-x86-64-posix make patch xz-utils nsis zip librsvg2-bin imagemagick \
        libxxhash-dev
    build=${KISSHEX_WINDOWS_PACKAGE_BUILD:-build/package-windows}
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DKISSHEX_BUILD_TESTS=OFF >/dev/null
    cmake --build "$build" --target windows_packages
    mkdir -p build/package
    for made in "$build"/packaging/windows/kisshex-*-win64.zip "$build"/packaging/windows/kisshex-*-setup.exe; do
        cp "$made" build/package/
        echo "made build/package/$(basename "$made")"
    done
    exit 0
fi

check=false
arch=$(dpkg --print-architecture)
for option in "$@"; do
    case "$option" in
    --check) check=true ;;
    --arm64) arch=arm64 ;;
    *)
        echo "Usage: scripts/package.sh [--arm64] [--check] | --windows" >&2
        exit 2
        ;;
    esac
done
cross=false
[ "$arch" != "$(dpkg --print-architecture)" ] && cross=true

tools=(cmake ninja-build pkg-config gzip file dpkg-dev desktop-file-utils systemd libxxhash-dev)
if $cross; then
    # The build machine's Qt gives moc, rcc and uic; the :arm64 packages what is linked.
    scripts/deps.sh "${tools[@]}" crossbuild-essential-arm64 qt6-base-dev qemu-user-static \
        qt6-base-dev:arm64 libxcb1-dev:arm64 libcurl4-openssl-dev:arm64 libsystemd-dev:arm64 \
        libmicrohttpd-dev:arm64
    build=${KISSHEX_ARM64_PACKAGE_BUILD:-build/package-arm64}
    toolchain=(-DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake)
    # What Debian's hardening flags are for the host the programs are built for.
    export DEB_HOST_ARCH=$arch
else
    scripts/deps.sh "${tools[@]}" g++ qt6-base-dev libxcb1-dev libcurl4-openssl-dev libsystemd-dev \
        libmicrohttpd-dev
    build=${KISSHEX_PACKAGE_BUILD:-build/package}
    toolchain=()
fi
out=build/package

export DEB_BUILD_MAINT_OPTIONS=hardening=+all
CXXFLAGS="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)" \
LDFLAGS="$(dpkg-buildflags --get LDFLAGS)" \
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKISSHEX_BUILD_TESTS=OFF \
    -DKISSHEX_BUILD_BENCH=OFF "${toolchain[@]}" >/dev/null
cmake --build "$build"
rm -f "$build"/kisshex*_"$arch".deb
(cd "$build" && cpack -G DEB >/dev/null)
mkdir -p "$out"
debs=()
for name in kisshex-cli kisshex; do
    deb=$(echo "$build/${name}_"*"_$arch.deb")
    [ -f "$deb" ] || { echo "package: cpack made no $name package for $arch" >&2; exit 1; }
    [ "$(dirname "$deb")" -ef "$out" ] || cp "$deb" "$out/"
    debs+=("$out/$(basename "$deb")")
    echo "made $out/$(basename "$deb")"
done
$check || exit 0

fail() {
    echo "package check ($arch): $*" >&2
    exit 1
}
cliDeb=${debs[0]}
windowDeb=${debs[1]}

# The programs of the other architecture run under qemu-aarch64; binfmt may be missing here,
# so it is always called by name.
run=()
if $cross; then
    run=("$(command -v qemu-aarch64 || command -v qemu-aarch64-static)")
fi

# Every file each package holds, and nothing else.
contents() {
    dpkg-deb --contents "$1" | awk '$1 !~ /^d/ {print $6}' | LC_ALL=C sort
}
expectContents() {
    local held
    held=$(contents "$1")
    [ "$held" = "$2" ] || fail "$(basename "$1") holds:
$held
instead of:
$2"
}
expectContents "$cliDeb" "./usr/bin/kisshex-cli
./usr/lib/systemd/system/kisshex-station-left.service
./usr/lib/systemd/system/kisshex-station-left.timer
./usr/lib/systemd/system/kisshex-station.service
./usr/lib/systemd/user/kisshex-station-left.service
./usr/lib/systemd/user/kisshex-station-left.timer
./usr/share/doc/kisshex-cli/changelog.Debian.gz
./usr/share/doc/kisshex-cli/copyright
./usr/share/doc/kisshex-cli/examples/station.ini
./usr/share/man/man1/kisshex-cli.1.gz"
expectContents "$windowDeb" "./usr/bin/kisshex
./usr/share/applications/kisshex-station.desktop
./usr/share/applications/kisshex.desktop
./usr/share/doc/kisshex/changelog.Debian.gz
./usr/share/doc/kisshex/copyright
./usr/share/icons/hicolor/scalable/apps/kisshex.svg
./usr/share/man/man1/kisshex.1.gz
./usr/share/mime/packages/kisshex.xml"

version=$(dpkg-deb -f "$cliDeb" Version)
for deb in "${debs[@]}"; do
    [ "$(dpkg-deb -f "$deb" Architecture)" = "$arch" ] ||
        fail "$(basename "$deb") is for $(dpkg-deb -f "$deb" Architecture)"
    [ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "the two packages' versions differ"
    # No maintainer script: installing starts and enables nothing.
    members=$(dpkg-deb --ctrl-tarfile "$deb" | tar -t | grep -v '/$' | LC_ALL=C sort | tr '\n' ' ')
    [ "$members" = "./control ./md5sums " ] || fail "$(basename "$deb")'s control holds $members"
done

names() { dpkg-deb -f "$1" Depends | tr ',' '\n' | awk '{print $1}'; }
cliDepends=$(names "$cliDeb")
for pkg in libc6 libstdc++6 libcurl4 libsystemd0 libmicrohttpd12; do
    grep -qxF "$pkg" <<<"$cliDepends" || fail "kisshex-cli does not depend on $pkg: $cliDepends"
done
if grep -iE 'qt|^libx' <<<"$cliDepends"; then
    fail "kisshex-cli depends on Qt or X"
fi
windowDepends=$(names "$windowDeb")
for pkg in kisshex-cli libc6 libstdc++6 libqt6core6 libqt6gui6 libqt6widgets6 qt6-qpa-plugins; do
    grep -qxF "$pkg" <<<"$windowDepends" || fail "kisshex does not depend on $pkg: $windowDepends"
done
dpkg-deb -f "$windowDeb" Depends | grep -qF "kisshex-cli (= $version)" ||
    fail "kisshex does not depend on kisshex-cli $version: $(dpkg-deb -f "$windowDeb" Depends)"

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
for deb in "${debs[@]}"; do
    dpkg-deb -x "$deb" "$root"
done
for program in kisshex kisshex-cli; do
    file "$root/usr/bin/$program" | grep -q ", stripped" || fail "$program is not stripped"
done
for entry in kisshex kisshex-station; do
    desktop-file-validate "$root/usr/share/applications/$entry.desktop" ||
        fail "the desktop entry $entry.desktop does not validate"
done

# The service unit as systemd reads it, its program the package's: every unit it names is the
# host's, and a warning (an unknown key, say) is a failure as much as an error.
units=$(mktemp -d)
trap 'rm -rf "$root" "$units"' EXIT
dpkg-deb -x "$cliDeb" "$units"
cp -a /lib/systemd/system/. "$units/usr/lib/systemd/system/"
verified=$(systemd-analyze verify --man=no --root="$units" kisshex-station.service \
    kisshex-station-left.service kisshex-station-left.timer 2>&1) ||
    fail "systemd-analyze verify fails: $verified"
[ -z "$verified" ] || fail "systemd-analyze verify says: $verified"
# The user's timer as a user's manager reads it; --root takes no user units, so its program's
# path is the package's.
userUnits=$(mktemp -d)
trap 'rm -rf "$root" "$units" "$userUnits"' EXIT
for unit in kisshex-station-left.service kisshex-station-left.timer; do
    sed "s|/usr/bin/kisshex-cli|$units/usr/bin/kisshex-cli|" \
        "$units/usr/lib/systemd/user/$unit" >"$userUnits/$unit"
done
mkdir -p "$userUnits/run"
verified=$(cd "$userUnits" && XDG_RUNTIME_DIR="$userUnits/run" systemd-analyze verify --user \
    --man=no ./kisshex-station-left.service ./kisshex-station-left.timer 2>&1) ||
    fail "systemd-analyze verify --user fails: $verified"
[ -z "$verified" ] || fail "systemd-analyze verify --user says: $verified"

# Both programs convert a capture straight from the package; the window program offscreen,
# its .HEX file in the folder it starts in, while it stays open.
printf '\300\000\101\333\334\300' >"$root/one.kss"
(cd "$root" && "${run[@]}" usr/bin/kisshex-cli one.kss >/dev/null) || fail "kisshex-cli does not run"
printf '41 C0 \r\n' | cmp -s - "$root/one.HEX" || fail "kisshex-cli wrote $(od -c "$root/one.HEX")"
mkdir "$root/window"
cp "$root/one.kss" "$root/window/"
(cd "$root/window" && exec env QT_QPA_PLATFORM=offscreen "${run[@]}" ../usr/bin/kisshex one.kss \
    >"$root/window.log" 2>&1) &
window=$!
for _ in $(seq 300); do
    printf '41 C0 \r\n' | cmp -s - "$root/window/one.HEX" && break
    kill -0 "$window" 2>/dev/null || break
    sleep 0.1
done
kill "$window" 2>/dev/null || true
wait "$window" 2>/dev/null || true
printf '41 C0 \r\n' | cmp -s - "$root/window/one.HEX" ||
    fail "kisshex did not convert one.kss offscreen: $(cat "$root/window.log")"
echo "package check ($arch): ok ($version)"
for deb in "${debs[@]}"; do
    echo "  $(basename "$deb") depends on: $(dpkg-deb -f "$deb" Depends)"
done
