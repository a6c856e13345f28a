#!/usr/bin/env bash
# Builds the program and starts it; arguments go to kisshex-cli.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

"$root/scripts/deps.sh" cmake ninja-build g++

build="$root/build/run"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKISSHEX_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" >/dev/null
exec "$build/cli/kisshex-cli" "$@"
