#!/usr/bin/env bash
# Builds the program and starts the window. With --cli, starts kisshex-cli with the other
# arguments instead.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

"$root/scripts/deps.sh" cmake ninja-build g++ qt6-base-dev libxcb1-dev fonts-liberation libcurl4-openssl-dev

build="$root/build/run"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKISSHEX_BUILD_TESTS=OFF -DKISSHEX_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" --target kisshex kisshex-cli >/dev/null
if [ "${1:-}" = "--cli" ]; then
    shift
    exec "$build/cli/kisshex-cli" "$@"
fi
exec "$build/app/kisshex" "$@"
