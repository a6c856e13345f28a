#!/usr/bin/env bash
# Builds everything and runs every test: the suite, the Windows programs cross-built with
# mingw-w64 and tested under wine, the suite again under AddressSanitizer and
# UndefinedBehaviorSanitizer, the Debian packages made and checked, the arm64 programs and
# packages cross-built and tested under qemu-aarch64, and each fuzz target for a bounded time
# (KISSHEX_FUZZ_SECONDS, default 25). Installs the packages the stages need when missing.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh cmake ninja-build g++ libgtest-dev libbenchmark-dev qt6-base-dev fonts-liberation \
    clang libclang-rt-14-dev llvm-14 libcurl4-openssl-dev libxxhash-dev libsystemd-dev pkg-config openssl python3 direwolf \
    libmicrohttpd-dev nlohmann-json3-dev python3-prometheus-client \
    libxcb1-dev xvfb \
    openbox xdotool desktop-file-utils shared-mime-info man-db file dpkg-dev \
    g++-mingw-w64-x86-64-posix make patch xz-utils wine64 wine googletest nsis zip unzip librsvg2-bin imagemagick \
    x11-utils socat xclip chromium python3-websocket \
    crossbuild-essential-arm64 qemu-user-static systemd qt6-base-dev:arm64 libxcb1-dev:arm64 \
    libcurl4-openssl-dev:arm64 libsystemd-dev:arm64 libmicrohttpd-dev:arm64

times=()
began=$SECONDS
stage_done() {
    times+=("$1 $((SECONDS - began)) s")
    began=$SECONDS
}

echo "== The suite"
build=${KISSHEX_TEST_BUILD:-build/test}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build"
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" -LE 'windows|arm64'
stage_done suite

echo "== Windows: the programs cross-built with mingw-w64, their tests under wine"
windows=${KISSHEX_WINDOWS_BUILD:-build/windows}
cmake -S . -B "$windows" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
cmake --build "$windows"
ctest --test-dir "$windows" --output-on-failure -j "$(nproc)"
# The command line's tests once more, against kisshex-cli.exe.
cmake -S . -B "$build" -DKISSHEX_WINDOWS_BUILD="$(realpath "$windows")"
cmake --build "$build" --target cli_tests_windows submit_cli_tests_windows live_cli_tests_windows \
    station_cli_tests_windows direwolf_tests_windows
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" -L windows
stage_done windows

echo "== The suite under AddressSanitizer and UndefinedBehaviorSanitizer"
. scripts/sanitizer_env.sh
sanitized=${KISSHEX_SANITIZE_BUILD:-build/sanitize}
cmake -S . -B "$sanitized" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_COMPILER=clang++ -DKISSHEX_SANITIZE=ON -DKISSHEX_BUILD_BENCH=OFF
cmake --build "$sanitized"
ctest --test-dir "$sanitized" --output-on-failure -j "$(nproc)"
stage_done sanitizers

echo "== The Debian package"
scripts/package.sh --check
scripts/check_debs_resolve.sh
stage_done package

echo "== arm64: the programs cross-built, their tests and packages under qemu-aarch64"
arm64=${KISSHEX_ARM64_BUILD:-build/arm64}
cmake -S . -B "$arm64" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKISSHEX_BUILD_BENCH=OFF \
    -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake
cmake --build "$arm64" --target arm64_tests
# The core's test programs whole, and the command line's tests against the arm64 kisshex-cli.
cmake -S . -B "$build" -DKISSHEX_ARM64_BUILD="$(realpath "$arm64")"
cmake --build "$build" --target arm64_tests
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" -L arm64
scripts/package.sh --arm64 --check
scripts/check_debs_resolve.sh --arm64
stage_done arm64

echo "== Fuzzing"
scripts/fuzz.sh --seconds "${KISSHEX_FUZZ_SECONDS:-25}"
stage_done fuzzing

echo "Stage times: ${times[*]}"
