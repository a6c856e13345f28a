#!/usr/bin/env bash
# Builds the program and starts the window. With --cli, starts kisshex-cli with the other
# arguments instead. With --windows, builds the Windows programs with mingw-w64 and starts
# kisshex.exe under wine, with the other arguments.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

if [ "${1:-}" = "--windows" ]; then
    shift
    "$root/scripts/deps.sh" cmake ninja-build g++-mingw-w64-x86-64-posix make patch xz-utils librsvg2-bin imagemagick \
        libxxhash-dev wine wine64
    build="$root/build/run-windows"
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" -DKISSHEX_BUILD_TESTS=OFF >/dev/null
    cmake --build "$build" --target kisshex kisshex-cli >/dev/null
    # Quiet, and without offering to install Mono and Gecko into a new wine prefix.
    export WINEDEBUG=${WINEDEBUG:--all}
    export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
    exec wine "$build/win32/kisshex.exe" "$@"
fi

"$root/scripts/deps.sh" cmake ninja-build g++ qt6-base-dev libxcb1-dev fonts-liberation libcurl4-openssl-dev \
    libxxhash-dev libsystemd-dev libmicrohttpd-dev pkg-config

build="$root/build/run"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKISSHEX_BUILD_TESTS=OFF -DKISSHEX_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" --target kisshex kisshex-cli >/dev/null
if [ "${1:-}" = "--cli" ]; then
    shift
    exec "$build/cli/kisshex-cli" "$@"
fi
exec "$build/app/kisshex" "$@"
