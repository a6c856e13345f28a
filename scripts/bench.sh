#!/usr/bin/env bash
# Times kisshex-cli, the tools a user would reach for instead and the I/O floor on the same
# synthetic captures, interleaved in one run, and the window's two commands offscreen; prints
# the medians, the peak memory and the ratios kisshex aims for, then the stage microbenchmarks
# and the live capture from each source on loopback and a pseudo-terminal, and the time a
# frame takes from the TNC to a telemetry server with --forward (bench/live_bench).
#
#   scripts/bench.sh            RUNS=7 scripts/bench.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${RUNS:-5}

"$root/scripts/deps.sh" cmake ninja-build g++ qt6-base-dev libbenchmark-dev libcurl4-openssl-dev \
    libxxhash-dev libsystemd-dev libmicrohttpd-dev pkg-config fonts-liberation time xxd coreutils

build="$root/build/bench"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKISSHEX_BUILD_TESTS=OFF \
    -DKISSHEX_BUILD_UI=ON -DKISSHEX_BUILD_BENCH=ON >/dev/null
cmake --build "$build" >/dev/null
cli="$build/cli/kisshex-cli"
driver="$build/bench/window_driver"

data=${KISSHEX_BENCH_DATA:-$root/build/bench-data}
mkdir -p "$data"
for mb in 1 10 100; do
    [ -s "$data/cap$mb.txt.HEX" ] || "$build/bench/make_captures" "$data/cap$mb" "$mb"
done

out=$(mktemp -d)
results=$(mktemp -d)
trap 'rm -rf "$out" "$results"' EXIT
hexbytes=$(stat -c %s "$data/cap100.kss.HEX")

# measure NAME COMMAND...: one timed run, in seconds and peak kilobytes, outputs removed first.
measure() {
    local name=$1
    shift
    rm -f "$out"/*
    /usr/bin/time -f "%e %M %U %S" -o "$results/time" "$@" >"$results/stdout" 2>"$results/stderr" ||
        { cat "$results/stderr" >&2; return 1; }
    read -r seconds kb user sys <"$results/time"
    echo "$user" >>"$results/$name.user"
    echo "$sys" >>"$results/$name.sys"
    # The window driver times its command itself, without the program's start-up; user and
    # system time are the whole process's.
    if ms=$(sed -n 's/^window: \([0-9]*\) ms$/\1/p' "$results/stdout") && [ -n "$ms" ]; then
        seconds=$(awk -v ms="$ms" 'BEGIN { printf "%.3f", ms / 1000 }')
        filled=$(sed -n 's/^views filled: \([0-9]*\) ms$/\1/p' "$results/stdout")
        echo "$filled" >>"$results/$name.filled"
        sed -n 's/^longest wait of [0-9]* inputs while filling: \([0-9]*\) ms$/\1/p' \
            "$results/stdout" >>"$results/$name.wait"
    fi
    echo "$seconds" >>"$results/$name.s"
    echo "$kb" >>"$results/$name.kb"
}

median() { sort -n "$1" | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

cd "$out"
for ((r = 1; r <= runs; r++)); do
    echo "round $r of $runs" >&2
    measure cli_kss_100 "$cli" "$data/cap100.kss"
    measure xxd_100 sh -c "xxd -p '$data/cap100.kss' > '$out/xxd.out'"
    measure floor_100 sh -c "cat '$data/cap100.kss' > /dev/null &&
        dd if=/dev/zero of='$out/floor.out' bs=1M count=$hexbytes iflag=count_bytes status=none"
    measure cli_txt_100 "$cli" "$data/cap100.txt"
    measure od_100 sh -c "od -An -tx1 -v '$data/cap100.kss' > '$out/od.out'"
    measure cli_kss_10 "$cli" "$data/cap10.kss"
    measure win_kss_10 env QT_QPA_PLATFORM=offscreen "$driver" "$data/cap10.kss"
    measure cli_txt_10 "$cli" "$data/cap10.txt"
    measure win_txt_10 env QT_QPA_PLATFORM=offscreen "$driver" --txt "$data/cap10.txt"
    measure win_kss_100 env QT_QPA_PLATFORM=offscreen "$driver" "$data/cap100.kss"
done

# Every output byte for byte.
rm -f "$out"/*
"$cli" "$data/cap100.kss" >/dev/null && cmp "$out/cap100.HEX" "$data/cap100.kss.HEX"
"$cli" "$data/cap100.txt" >/dev/null && cmp "$out/cap100.HEX" "$data/cap100.txt.HEX"
QT_QPA_PLATFORM=offscreen "$driver" "$data/cap10.kss" >/dev/null
cmp "$out/cap10.HEX" "$data/cap10.kss.HEX"

printf '\n%-12s %9s %8s %8s %9s %13s %12s\n' "command" "median s" "user s" "sys s" "peak MB" \
    "views filled" "longest wait"
for name in cli_kss_100 cli_txt_100 xxd_100 od_100 floor_100 cli_kss_10 win_kss_10 cli_txt_10 \
    win_txt_10 win_kss_100; do
    filled="-"
    wait="-"
    [ -f "$results/$name.filled" ] && filled="$(median "$results/$name.filled") ms"
    [ -f "$results/$name.wait" ] && wait="$(sort -n "$results/$name.wait" | tail -1) ms"
    printf '%-12s %9s %8s %8s %9.1f %13s %12s\n' "$name" "$(median "$results/$name.s")" \
        "$(median "$results/$name.user")" "$(median "$results/$name.sys")" \
        "$(awk -v kb="$(median "$results/$name.kb")" 'BEGIN { print kb / 1024 }')" "$filled" "$wait"
done

m() { median "$results/$1.s"; }
inputmb=$(awk -v b="$(stat -c %s "$data/cap100.kss")" 'BEGIN { print b / 1048576 }')
cat <<EOF

ratio                                         measured   goal
cli .KSS 100 MB / xxd -p                      $(awk -v a="$(m cli_kss_100)" -v b="$(m xxd_100)" 'BEGIN { printf "%8.2f", a / b }')   <= 0.25
cli .KSS 100 MB / I/O floor                   $(awk -v a="$(m cli_kss_100)" -v b="$(m floor_100)" 'BEGIN { printf "%8.2f", a / b }')   <= 2
cli .KSS 100 MB peak MB - input MB            $(awk -v kb="$(median "$results/cli_kss_100.kb")" -v i="$inputmb" 'BEGIN { printf "%8.1f", kb / 1024 - i }')   <= 64
window .KSS 10 MB / cli .KSS 10 MB            $(awk -v a="$(m win_kss_10)" -v b="$(m cli_kss_10)" 'BEGIN { printf "%8.2f", a / b }')   <= 3
window .KSS 10 MB peak MB                     $(awk -v kb="$(median "$results/win_kss_10.kb")" 'BEGIN { printf "%8.1f", kb / 1024 }')   <= 400
window .txt 10 MB / cli .txt 10 MB            $(awk -v a="$(m win_txt_10)" -v b="$(m cli_txt_10)" 'BEGIN { printf "%8.2f", a / b }')
EOF

echo
"$build/bench/stages_bench" --benchmark_repetitions=3 --benchmark_report_aggregates_only=true \
    2>/dev/null | grep -E '^(Benchmark|-|.*_median)'

echo
"$build/bench/live_bench"
