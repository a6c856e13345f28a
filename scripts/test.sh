#!/usr/bin/env bash
# Builds everything and runs every test: the suite, the suite again under AddressSanitizer and
# UndefinedBehaviorSanitizer, the Debian package made and checked, and each fuzz target for a
# bounded time (KISSHEX_FUZZ_SECONDS, default 25). Installs the packages the stages need when
# missing.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh cmake ninja-build g++ libgtest-dev libbenchmark-dev qt6-base-dev fonts-liberation \
    clang libclang-rt-14-dev llvm-14 libcurl4-openssl-dev openssl python3 direwolf libxcb1-dev xvfb \
    socat openbox xdotool desktop-file-utils shared-mime-info man-db file dpkg-dev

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
ctest --test-dir "$build" --output-on-failure -j "$(nproc)"
stage_done suite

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
stage_done package

echo "== Fuzzing"
scripts/fuzz.sh --seconds "${KISSHEX_FUZZ_SECONDS:-25}"
stage_done fuzzing

echo "Stage times: ${times[*]}"
