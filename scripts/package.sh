#!/usr/bin/env bash
# Makes the Debian package of kisshex and kisshex-cli, build/package/kisshex_VERSION_ARCH.deb,
# with CMake's packager and Debian's hardening flags. With --check it then checks what the
# package holds (dpkg-deb --contents), what it depends on, and that its programs run.
# With --windows it makes the Windows packages instead, cross-built with mingw-w64:
# build/package/kisshex-VERSION-win64.zip and build/package/kisshex-VERSION-setup.exe (nsis).
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "${1:-}" = --windows ]; then
    scripts/deps.sh cmake ninja-build g++-mingw-w64-x86-64-posix nsis zip librsvg2-bin imagemagick \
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

scripts/deps.sh cmake ninja-build g++ qt6-base-dev libxcb1-dev libcurl4-openssl-dev libxxhash-dev libsystemd-dev pkg-config \
    gzip file dpkg-dev desktop-file-utils

build=${KISSHEX_PACKAGE_BUILD:-build/package}
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
CXXFLAGS="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)" \
LDFLAGS="$(dpkg-buildflags --get LDFLAGS)" \
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKISSHEX_BUILD_TESTS=OFF \
    -DKISSHEX_BUILD_BENCH=OFF >/dev/null
cmake --build "$build"
rm -f "$build"/kisshex_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
deb=$(echo "$build"/kisshex_*.deb)
echo "made $deb"
[ "${1:-}" = --check ] || exit 0

fail() {
    echo "package check: $*" >&2
    exit 1
}

# Every file it holds, and nothing else.
expected="./usr/bin/kisshex
./usr/bin/kisshex-cli
./usr/share/applications/kisshex-station.desktop
./usr/share/applications/kisshex.desktop
./usr/share/doc/kisshex/changelog.Debian.gz
./usr/share/doc/kisshex/copyright
./usr/share/icons/hicolor/scalable/apps/kisshex.svg
./usr/share/man/man1/kisshex-cli.1.gz
./usr/share/man/man1/kisshex.1.gz
./usr/share/mime/packages/kisshex.xml"
held=$(dpkg-deb --contents "$deb" | awk '$1 !~ /^d/ {print $6}' | LC_ALL=C sort)
[ "$held" = "$expected" ] || fail "it holds:
$held
instead of:
$expected"

depends=$(dpkg-deb -f "$deb" Depends)
names=$(tr ',' '\n' <<<"$depends" | awk '{print $1}')
for pkg in libc6 libstdc++6 libqt6core6 libqt6gui6 libqt6widgets6 qt6-qpa-plugins; do
    grep -qxF "$pkg" <<<"$names" || fail "no dependency on $pkg: $depends"
done

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
dpkg-deb -x "$deb" "$root"
for program in kisshex kisshex-cli; do
    file "$root/usr/bin/$program" | grep -q ", stripped" || fail "$program is not stripped"
done
for entry in kisshex kisshex-station; do
    desktop-file-validate "$root/usr/share/applications/$entry.desktop" ||
        fail "the desktop entry $entry.desktop does not validate"
done
# The command-line program converts a capture straight from the package.
printf '\300\000\101\333\334\300' >"$root/one.kss"
(cd "$root" && usr/bin/kisshex-cli one.kss >/dev/null) || fail "kisshex-cli does not run"
printf '41 C0 \r\n' | cmp -s - "$root/one.HEX" || fail "kisshex-cli wrote $(od -c "$root/one.HEX")"
echo "package check: ok ($(dpkg-deb -f "$deb" Version), depends on: $depends)"
