#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time, several side by side.
#   scripts/fuzz.sh [--seconds N] [--jobs N] [TARGET...]
# TARGET is kss_convert, txt_convert, decode_text, live_framer, host_port, ledger, frame_log,
# sids, locator, agw_reader or tnc_init (default: all); N seconds each (default 600), N targets at a time
# (default: the number of cores). The inputs that reach new code are kept in
# build/fuzz-corpus/TARGET, next to the seeds in fuzz/corpus/TARGET; an input that breaks a
# property is saved in build/fuzz-artifacts/ and the script fails.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

seconds=600
jobs=$(nproc)
targets=()
while [ $# -gt 0 ]; do
    case "$1" in
    --seconds) seconds=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    -h | --help) sed -n '2,8p' "$0" | cut -c3-; exit 0 ;;
    -*) echo "fuzz.sh: unknown option $1" >&2; exit 2 ;;
    *) targets+=("$1"); shift ;;
    esac
done
[ ${#targets[@]} -eq 0 ] && targets=(kss_convert txt_convert decode_text live_framer host_port
                                      ledger frame_log sids locator agw_reader tnc_init)

scripts/deps.sh cmake ninja-build clang libclang-rt-14-dev llvm-14 libcurl4-openssl-dev libxxhash-dev libsystemd-dev libmicrohttpd-dev pkg-config
. scripts/sanitizer_env.sh

build=${KISSHEX_FUZZ_BUILD:-build/fuzz}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
    -DKISSHEX_FUZZ=ON -DKISSHEX_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target "${targets[@]/#/fuzz_}"

logs=build/fuzz-logs
artifacts=build/fuzz-artifacts
mkdir -p "$logs" "$artifacts"

fuzz() {
    local target=$1 corpus=build/fuzz-corpus/$1
    mkdir -p "$corpus"
    "$root/$build/fuzz/fuzz_$target" -max_total_time="$seconds" -timeout=30 \
        -print_final_stats=1 -artifact_prefix="$root/$artifacts/$target-" \
        "$root/$corpus" "$root/fuzz/corpus/$target" >"$logs/$target.log" 2>&1
}

echo "Fuzzing ${targets[*]} for $seconds s each, $jobs at a time"
for target in "${targets[@]}"; do
    while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do
        wait -n || true
    done
    (if fuzz "$target"; then echo 0; else echo $?; fi >"$logs/$target.rc") &
done
wait

passed=0
failed=0
for target in "${targets[@]}"; do
    log=$logs/$target.log
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
    cov=$(grep -oE 'cov: [0-9]+' "$log" | tail -1 || true)
    if [ "$(cat "$logs/$target.rc")" = 0 ]; then
        rate=$(( ${runs:-0} / seconds ))
        echo "$target: ${runs:-0} runs in $seconds s ($rate a second), ${cov:-cov: ?}, no property broken"
        passed=$((passed + 1))
    else
        echo "$target: FAILED after ${runs:-?} runs; the end of $log:"
        tail -n 40 "$log"
        ls "$artifacts"/"$target"-* 2>/dev/null || true
        failed=$((failed + 1))
    fi
done
echo "fuzz targets: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
