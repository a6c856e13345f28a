#!/usr/bin/env bash
# Times kisshex-cli --submit on FRAMES frames (default 1000, 95 bytes each, from a frame log)
# against the tests' own server on 127.0.0.1: sending them all over HTTP and over HTTPS, the
# same run again (every frame skipped by the ledger), and a dry run. Not part of the tests.
#   scripts/bench_submit.sh [FRAMES]
set -euo pipefail
cd "$(dirname "$0")/.."
frames=${1:-1000}

scripts/deps.sh cmake ninja-build g++ libcurl4-openssl-dev libxxhash-dev libsystemd-dev libmicrohttpd-dev pkg-config openssl python3
. scripts/bench_lib.sh
release_cli build/bench-submit

python3 - "$frames" >"$work/pass.csv" <<'PY'
import sys
n = int(sys.argv[1])
print("time_utc,kiss_port,kiss_command,bytes,hex")
t = 1797441781000
for i in range(n):
    ms = t + 1000 * i
    frame = bytes((i * 7 + k) & 0xFF for k in range(95))
    s, m = divmod(ms, 1000)
    import time
    iso = time.strftime("%Y-%m-%dT%H:%M:%S", time.gmtime(s)) + ".%03dZ" % m
    print("%s,0,0,%d,%s" % (iso, len(frame), frame.hex().upper()))
PY

openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout "$work/key.pem" \
    -out "$work/cert.pem" -days 2 -subj "/CN=kisshex bench" -addext subjectAltName=IP:127.0.0.1 \
    2>/dev/null

# start_server NAME [test_server.py options]: starts it and sets $port.
start_server() {
    local name=$1
    shift
    python3 tests/submit/test_server.py --port-file "$work/port.$name" --log "$work/log.$name" \
        --lifetime 900 "$@" &
    pids+=($!)
    for _ in $(seq 200); do
        [ -f "$work/port.$name" ] && break
        sleep 0.05
    done
    port=$(cat "$work/port.$name")
}

station=(--norad 43880 --callsign N0CALL --latitude 49.73145 --longitude 8.95564)
# timed LABEL ARGS...: runs kisshex-cli and prints the time it took.
timed() {
    local label=$1
    shift
    local t0 t1
    t0=$(date +%s.%N)
    "$cli" "$@" >"$work/out" 2>"$work/err" || { cat "$work/err" >&2; exit 1; }
    t1=$(date +%s.%N)
    awk -v l="$label" -v a="$t0" -v b="$t1" -v n="$frames" \
        'BEGIN { printf "%-34s %7.2f s %8.0f frames/s\n", l, b - a, n / (b - a) }'
}

start_server http
url=http://127.0.0.1:$port/api/telemetry/
start_server https --tls "$work/cert.pem" "$work/key.pem"
tls_url=https://127.0.0.1:$port/api/telemetry/

echo "kisshex-cli --submit, $frames frames of 95 bytes, test server on 127.0.0.1"
timed "dry run" --submit "$url" "${station[@]}" --ledger "$work/ledger.csv" --dry-run "$work/pass.csv"
timed "send over HTTP" --submit "$url" "${station[@]}" --ledger "$work/ledger.csv" "$work/pass.csv"
timed "again: all skipped" --submit "$url" "${station[@]}" --ledger "$work/ledger.csv" "$work/pass.csv"
timed "send over HTTPS" --submit "$tls_url" "${station[@]}" --ledger "$work/ledger.csv" \
    --cacert "$work/cert.pem" "$work/pass.csv"
if [ -d /dev/shm ] && shm=$(mktemp -d /dev/shm/kisshex-bench-XXXXXX); then
    # The same sending with the ledger in memory, where a sync costs nothing: the rest is HTTP.
    timed "send over HTTP, ledger in memory" --submit "$url" "${station[@]}" \
        --ledger "$shm/ledger.csv" "$work/pass.csv"
    rm -rf "$shm"
fi
sent_http=$(wc -l <"$work/log.http")
sent_https=$(wc -l <"$work/log.https")
ledger_lines=$(($(wc -l <"$work/ledger.csv") - 1))
echo "requests the server saw: $sent_http over HTTP, $sent_https over HTTPS; ledger lines: $ledger_lines"
[ "$sent_http" -ge "$frames" ] && [ "$sent_https" -eq "$frames" ] && [ "$ledger_lines" -eq $((2 * frames)) ]
