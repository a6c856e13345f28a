#!/usr/bin/env bash
# The arm64 kisshex-cli under qemu-aarch64 beside this machine's, in one run: the conversion of
# the 100 MB captures (KSS and kiss2hex text), the two taking turns, and the live bench's
# floods (KISS TCP, AGW, serial) with each; prints the medians and the ratios arm64/amd64, and
# checks that both wrote the same bytes. Under qemu every instruction is translated, so the
# ratio is an upper bound of what the emulation costs, not a Raspberry Pi's speed.
#
#   scripts/bench_arm64.sh            RUNS=5 scripts/bench_arm64.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${RUNS:-3}

"$root/scripts/deps.sh" cmake ninja-build g++ pkg-config libbenchmark-dev libcurl4-openssl-dev \
    libxxhash-dev libsystemd-dev libmicrohttpd-dev qt6-base-dev time crossbuild-essential-arm64 qemu-user-static \
    qt6-base-dev:arm64 libxcb1-dev:arm64 libcurl4-openssl-dev:arm64 libsystemd-dev:arm64 libmicrohttpd-dev:arm64

build="$root/build/bench"
arm64="$root/build/bench-arm64"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKISSHEX_BUILD_TESTS=OFF \
    -DKISSHEX_BUILD_UI=OFF -DKISSHEX_BUILD_BENCH=ON >/dev/null
cmake --build "$build" --target kisshex-cli make_captures live_bench >/dev/null
cmake -S "$root" -B "$arm64" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKISSHEX_BUILD_TESTS=OFF \
    -DKISSHEX_BUILD_UI=OFF -DKISSHEX_BUILD_BENCH=OFF \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/aarch64-linux-gnu.cmake" >/dev/null
cmake --build "$arm64" --target kisshex-cli >/dev/null
qemu=$(command -v qemu-aarch64 || command -v qemu-aarch64-static)
amd=$build/cli/kisshex-cli

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The live bench starts the program it is given with the options it chooses.
cat >"$work/kisshex-cli-arm64" <<EOF
#!/bin/sh
exec "$qemu" "$arm64/cli/kisshex-cli" "\$@"
EOF
chmod +x "$work/kisshex-cli-arm64"
file "$arm64/cli/kisshex-cli" | grep -q 'ARM aarch64' || { echo "not an arm64 program" >&2; exit 1; }

data=${KISSHEX_BENCH_DATA:-$root/build/bench-data}
mkdir -p "$data"
[ -s "$data/cap100.txt.HEX" ] || "$build/bench/make_captures" "$data/cap100" 100

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1f", a / b }'; }

mkdir "$work/amd64" "$work/arm64"
for ((r = 1; r <= runs; r++)); do
    echo "round $r of $runs" >&2
    for input in kss txt; do
        for arch in amd64 arm64; do
            cd "$work/$arch"
            rm -f ./*.HEX
            command=("$amd")
            [ $arch = arm64 ] && command=("$qemu" "$arm64/cli/kisshex-cli")
            /usr/bin/time -f "%e %M" -o "$work/t" "${command[@]}" "$data/cap100.$input" >/dev/null
            read -r s kb <"$work/t"
            echo "$s" >>"$work/$arch.$input.s"
            echo "$kb" >>"$work/$arch.$input.kb"
            cmp -s "cap100.HEX" "$data/cap100.$input.HEX" ||
                { echo "the $arch program's cap100.$input.HEX differs" >&2; exit 1; }
        done
    done
done

echo "conversion of 100 MB, median of $runs (seconds, peak memory):"
for input in kss txt; do
    a=$(median <"$work/amd64.$input.s")
    b=$(median <"$work/arm64.$input.s")
    printf '  %s: amd64 %s s %s MB, arm64 under qemu %s s %s MB: %sx\n' "$input" "$a" \
        $(($(median <"$work/amd64.$input.kb") / 1024)) "$b" \
        $(($(median <"$work/arm64.$input.kb") / 1024)) "$(ratio "$b" "$a")"
done

echo "the live bench's floods (frames/s):"
"$build/bench/live_bench" --only flood --mb 20 --cli "$amd" >"$work/live.amd64"
"$build/bench/live_bench" --only flood --mb 20 --cli "$work/kisshex-cli-arm64" >"$work/live.arm64"
# "LABEL: N frames (...) in S s: F frames/s, ..." for each source.
paste <(sed -n 's/^\([^:]*\):.* \([0-9]*\) frames\/s.*/\1\t\2/p' "$work/live.amd64") \
    <(sed -n 's/^[^:]*:.* \([0-9]*\) frames\/s.*/\1/p' "$work/live.arm64") |
    while IFS=$'\t' read -r label a b; do
        printf '  %s: amd64 %s, arm64 under qemu %s: %sx the time\n' "$label" "$a" "$b" \
            "$(ratio "$a" "$b")"
    done
sed -n 's/^ *CPU .*peak memory \([0-9.]*\) MB.*/\1/p' "$work/live.arm64" | head -1 |
    xargs printf '  peak memory of the arm64 KISS TCP capture under qemu: %s MB\n'
if grep -q DIFFER "$work/live.amd64" "$work/live.arm64"; then
    cat "$work/live.amd64" "$work/live.arm64" >&2
    echo "a capture's files differ from the frames sent" >&2
    exit 1
fi
