#!/usr/bin/env bash
# What a month of hourly `kisshex-cli --submit` runs over a month of captures leaves in the
# journal: the lines and bytes they print, and the requests the server gets. The captures
# appear as the passes end (DAYS days, PASSES passes a day, FRAMES frames a pass): most frames
# from the station's satellite, some from a satellite the server does not know (refused with a
# 400) and some from stations no --norad-rule names. The tests' own server answers on
# 127.0.0.1. With --vs OTHER_CLI the same month is run with that kisshex-cli too (an older
# build, say), in the same run. Not part of the tests.
#   scripts/bench_journal.sh [--vs OTHER_CLI] [DAYS [PASSES [FRAMES]]]
set -euo pipefail
cd "$(dirname "$0")/.."
other=
if [ "${1:-}" = --vs ]; then
    other=$(realpath "$2")
    shift 2
fi
days=${1:-30}
passes=${2:-4}
frames=${3:-30}

scripts/deps.sh cmake ninja-build g++ libcurl4-openssl-dev libxxhash-dev libsystemd-dev libmicrohttpd-dev pkg-config python3
. scripts/bench_lib.sh
release_cli build/bench-journal

# The month's passes as frame logs, each named by the hour after which it is there.
mkdir "$work/month"
python3 - "$work/month" "$days" "$passes" "$frames" <<'PY'
import os, sys, time
out, days, passes, frames = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])

def call(text, ssid, last):
    text = text.ljust(6)
    return bytes(ord(c) << 1 for c in text) + bytes([0x60 | ssid << 1 | (1 if last else 0)])

def ui(source, ssid, info):
    return call("CQ", 0, False) + call(source, ssid, True) + b"\x03\xf0" + info

start = 1797379200  # 2026-12-16T00:00:00Z
for day in range(days):
    for p in range(passes):
        begins = start + day * 86400 + p * 86400 // passes + 3600
        rows = ["time_utc,kiss_port,kiss_command,bytes,hex"]
        for i in range(frames):
            ms = (begins + 2 * i) * 1000 + 37 * i % 1000
            kind = i % 20
            if kind == 0:
                frame = ui("DP0ZZZ", 0, b"unknown satellite %d" % i)  # refused: 400
            elif kind in (1, 2):
                frame = ui("DL1XYZ", 0, b"a station nearby %d" % i)  # no rule names it
            else:
                frame = ui("DP0ABC", 2, b"telemetry %d %d" % (day, i))
            s, m = divmod(ms, 1000)
            iso = time.strftime("%Y-%m-%dT%H:%M:%S", time.gmtime(s)) + ".%03dZ" % m
            rows.append("%s,0,0,%d,%s" % (iso, len(frame), frame.hex().upper()))
        ends = begins + 2 * frames
        hour = (ends - start) // 3600 + 1
        name = "%05d_%s.csv" % (hour, time.strftime("%Y-%m-%d_%H%M%S", time.gmtime(begins)))
        with open(os.path.join(out, name), "w") as f:
            f.write("\n".join(rows) + "\n")
PY

# One month with one kisshex-cli: hourly runs over the captures there by then.
month() {
    local program=$1 label=$2 run=$work/$2
    mkdir -p "$run/caps" "$run/server"
    python3 tests/submit/test_server.py --port-file "$run/server/port" --log "$run/server/log" \
        --answers norad --known-norad 43881 --lifetime 86400 >/dev/null 2>&1 &
    pids+=($!)
    local server=$!
    while [ ! -s "$run/server/port" ]; do sleep 0.05; done
    local url="http://127.0.0.1:$(cat "$run/server/port")/api/telemetry/"
    local began=$SECONDS
    for ((hour = 1; hour <= days * 24; hour++)); do
        for f in "$work"/month/*.csv; do
            local at=${f##*/}
            [ $((10#${at%%_*})) -le "$hour" ] || continue
            [ -e "$run/caps/${at#*_}" ] || cp "$f" "$run/caps/${at#*_}"
        done
        compgen -G "$run/caps/*.csv" >/dev/null || continue
        "$program" --submit "$url" --norad-rule DP0ABC-2=43881 --norad-rule DP0ZZZ=99999 \
            --callsign N0CALL --locator JO31le --ledger "$run/ledger.csv" "$run/caps/"*.csv \
            >>"$run/journal" 2>&1 || true
    done
    kill "$server"
    printf '%-8s %6d runs  %8d lines  %10d bytes printed  %7d requests  %4d s\n' "$label" \
        $((days * 24)) "$(wc -l <"$run/journal")" "$(wc -c <"$run/journal")" \
        "$(grep -c . "$run/server/log" || true)" $((SECONDS - began))
}

echo "$days days, $passes passes a day, $frames frames a pass: $((days * passes * frames)) frames"
month "$cli" this
if [ -n "$other" ]; then
    month "$other" other
fi
