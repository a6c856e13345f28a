#!/usr/bin/env bash
# Makes docs/screenshot.png: the window after converting a small synthetic capture, drawn on a
# virtual X display.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

"$root/scripts/deps.sh" cmake ninja-build g++ qt6-base-dev fonts-liberation libcurl4-openssl-dev \
    libxxhash-dev libsystemd-dev libmicrohttpd-dev pkg-config xvfb xauth

build="$root/build/run"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKISSHEX_BUILD_TESTS=OFF \
    -DKISSHEX_BUILD_UI=ON -DKISSHEX_BUILD_BENCH=ON >/dev/null
cmake --build "$build" --target window_driver make_captures >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/bench/make_captures" "$work/pass-2026-12-16" 0.05 >/dev/null
cd "$work"
xvfb-run -a -s "-screen 0 1100x800x24" \
    "$build/bench/window_driver" "$work/pass-2026-12-16.kss" --screenshot "$root/docs/screenshot.png"
echo "wrote $root/docs/screenshot.png"
