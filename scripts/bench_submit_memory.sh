#!/usr/bin/env bash
# Prints the peak memory of kisshex-cli --submit --dry-run on a capture of MEGABYTES (default
# 100) of small frames after timestamp frames, as gr-satellites logs a pass: frames of 1 to 16
# bytes and of 1 to 100 bytes, the capture given once and given twice (every frame then met
# again in the run). Not part of the tests.
#   scripts/bench_submit_memory.sh [MEGABYTES]       KISSHEX_CLI=OTHER/kisshex-cli scripts/...
set -euo pipefail
cd "$(dirname "$0")/.."
megabytes=${1:-100}

scripts/deps.sh cmake ninja-build g++ libcurl4-openssl-dev libxxhash-dev libsystemd-dev libmicrohttpd-dev pkg-config time
build=build/bench-submit
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKISSHEX_BUILD_TESTS=OFF \
    -DKISSHEX_BUILD_UI=OFF -DKISSHEX_BUILD_BENCH=ON >/dev/null
cmake --build "$build" --target kisshex-cli make_captures >/dev/null
cli=${KISSHEX_CLI:-$PWD/$build/cli/kisshex-cli} # another build to compare with

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

station=(--norad 43880 --callsign N0CALL --latitude 49.73145 --longitude 8.95564)
echo "kisshex-cli --submit --dry-run, peak memory (maximum resident set size)"
for max in 16 100; do
    kss=$work/small$max.kss
    frames=$("$build/bench/make_captures" --stamped "$kss" "$megabytes" "$max" | awk '{print $2}')
    for times in 1 2; do
        inputs=("$kss")
        [ "$times" -eq 2 ] && inputs+=("$kss")
        /usr/bin/time -f %M -o "$work/peak" "$cli" --submit http://127.0.0.1:9/api/telemetry/ \
            "${station[@]}" --ledger "$work/ledger.csv" --dry-run "${inputs[@]}" \
            >/dev/null 2>"$work/err" || { tail -3 "$work/err" >&2; exit 1; }
        awk -v mb="$megabytes" -v max="$max" -v n="$frames" -v t="$times" -v kb="$(cat "$work/peak")" \
            'BEGIN { printf "%5d MB capture, %8d frames of 1-%3d bytes, given %s: %7.1f MB peak\n",
                     mb, n, max, t == 1 ? "once " : "twice", kb / 1024 }'
        tail -1 "$work/err"
    done
    rm -f "$kss"
done
