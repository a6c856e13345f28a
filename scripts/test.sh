#!/usr/bin/env bash
# Builds everything and runs every test. Installs the build's packages when missing.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh cmake ninja-build g++ libgtest-dev libbenchmark-dev qt6-base-dev fonts-liberation

build=${KISSHEX_TEST_BUILD:-build/test}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build"
ctest --test-dir "$build" --output-on-failure -j "$(nproc)"
