#!/usr/bin/env python3
"""page_load.py: what the status page costs a station, in one run of kisshex-cli --station
--http against the tests' scripted TNC and telemetry server, all on 127.0.0.1:

  bench/page_load.py --cli build/web/cli/kisshex-cli --server tests/submit/test_server.py \\
      [--rate 1000] [--seconds 60] [--week build/web/bench/page_week]

The TNC sends RATE frames a second for 2 x SECONDS, each stamped with its send time: the first
SECONDS with no client on the page, the next with five clients polling it as browsers do (the
page and its two files at the start, then /api/status?since=V every second). Printed for each
half: the time from a frame's send to its line in the .csv (read as the file grows, every
millisecond), median and 99th percentile; the process's CPU (user + system, % of one core) and
resident memory; and for the polled half the clients' answer times. Then whether every frame is
in the .csv and on the telemetry server, once and in order. With --week, bench/page_week's
figures after a simulated week follow.
"""
import argparse
import http.client
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests",
                                "web"))
import station_run as run  # noqa: E402


class CsvTail:
    """Reads the .csv as it grows: for each frame, when its line was first seen."""

    def __init__(self, path: str):
        self.path = path
        self.seen = {}  # frame number: (sent, seen)
        self.stopping = threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        while not os.path.exists(self.path) and not self.stopping.wait(0.001):
            pass
        with open(self.path, "rb") as f:
            rest = b""
            while not self.stopping.is_set():
                piece = f.read()
                if not piece:
                    time.sleep(0.001)
                    continue
                now = time.time()
                lines = (rest + piece).split(b"\r\n")
                rest = lines.pop()
                for line in lines:
                    parts = line.split(b",")
                    if len(parts) != 5 or parts[0] == b"time_utc":
                        continue
                    text = bytes.fromhex(parts[4].decode())[16:].split(b" ")
                    self.seen[int(text[1])] = (int(text[3]) / 1e6, now)

    def stop(self):
        self.stopping.set()
        self.thread.join(5)


class Browser:
    """A page open in a browser: its files once, then the status every second."""

    def __init__(self, port: int):
        self.port = port
        self.times = []
        self.stopping = threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)

    def run(self):
        c = http.client.HTTPConnection("127.0.0.1", self.port, timeout=10)
        version = None
        for path in ("/", "/page.css", "/page.js"):
            c.request("GET", path)
            c.getresponse().read()
        while not self.stopping.wait(1):
            start = time.monotonic()
            try:
                c.request("GET", "/api/status" + ("" if version is None else "?since=%d" % version))
                r = c.getresponse()
                body = r.read()
            except (OSError, http.client.HTTPException) as e:
                self.times.append((time.monotonic() - start, str(e), 0))
                c.close()
                continue
            if r.status == 200:
                version = json.loads(body)["version"]
            self.times.append((time.monotonic() - start, r.status, len(body)))

    def stop(self):
        self.stopping.set()
        self.thread.join(15)


def percentile(values, p):
    values = sorted(values)
    return values[min(len(values) - 1, int(p / 100 * len(values)))] if values else float("nan")


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("--cli", required=True)
    parser.add_argument("--server", required=True)
    parser.add_argument("--rate", type=int, default=1000)
    parser.add_argument("--seconds", type=int, default=60)
    parser.add_argument("--week", help="bench/page_week, run after")
    args = parser.parse_args()
    folder = tempfile.mkdtemp(prefix="kisshex-page-load-")
    half = args.rate * args.seconds
    count = 2 * half
    caps = os.path.join(folder, "caps")
    os.makedirs(caps)
    server = run.TelemetryServer(args.server, folder, lifetime=4 * args.seconds + 300)
    tnc = run.KissTnc(count, args.rate, after=3, stamped=True)
    port = run.free_port()
    station = run.Station(args.cli, folder, run.settings_text(
        tnc.port, caps, server.url, os.path.join(folder, "ledger.csv"), "127.0.0.1:%d" % port))
    tail = CsvTail(os.path.join(caps, "pass.csv"))
    browsers = [Browser(port) for _ in range(5)]
    figures = []
    ok = True
    try:
        if not run.wait_for(lambda: len(tnc.sent) > 0, 30):
            raise RuntimeError("no frame sent: " + station.err())
        for polled in (False, True):
            cpu0, wall0 = station.cpu_seconds(), time.monotonic()
            if polled:
                for b in browsers:
                    b.thread.start()
            target = half * (2 if polled else 1)
            run.wait_for(lambda: len(tnc.sent) >= target, args.seconds + 60, 0.1)
            cpu, wall = station.cpu_seconds() - cpu0, time.monotonic() - wall0
            figures.append((polled, cpu / wall * 100, station.rss_kib()))
        for b in browsers:
            b.stop()
        tnc.done.wait(30)
        # Forwarding may be behind the capture; the station stops once the server has all.
        run.wait_for(lambda: len(server.frames()) >= count or station.process.poll() is not None,
                     120, 0.5)
        time.sleep(0.5)
        tail.stop()
        with open("/proc/%d/status" % station.process.pid) as f:
            peak = next(int(l.split()[1]) for l in f if l.startswith("VmHWM:"))
    finally:
        for b in browsers:
            b.stopping.set()
        tail.stop()
        status = station.stop(60)
        tnc.stop()
        taken = server.frames()
        server.stop()

    print("page_load: %d frames a second, %d s without the page polled, then %d s with five "
          "clients polling it" % (args.rate, args.seconds, args.seconds))
    for (polled, cpu, rss), first in zip(figures, (0, half)):
        latencies = [(seen - sent) * 1000 for n, (sent, seen) in tail.seen.items()
                     if first <= n < first + half]
        print("  %-22s frame to .csv line %.1f ms median, %.1f ms p99 (%d frames); "
              "CPU %.1f%% of a core; RSS %d KiB" % (
                  "page polled:" if polled else "page not polled:", percentile(latencies, 50),
                  percentile(latencies, 99), len(latencies), cpu, rss))
    answers = [t * 1000 for b in browsers for t, s, _ in b.times]
    statuses = sorted({s for b in browsers for _, s, _ in b.times})
    sizes = [n for b in browsers for _, s, n in b.times if s == 200]
    print("  the clients' answers: %d, %.1f ms median, %.1f ms slowest, statuses %s, "
          "%d bytes the largest" % (len(answers), percentile(answers, 50), max(answers or [0]),
                                    statuses, max(sizes or [0])))
    print("  peak RSS %d KiB; exit status %d" % (peak, status))
    rows = run.csv_rows(os.path.join(caps, "pass.csv"))
    in_csv = [r[4] for r in rows] == tnc.sent
    on_server = taken == tnc.sent
    print("  every frame: %s in the .csv (%d rows of %d sent), %s on the server (%d taken)" % (
        "all" if in_csv else "NOT all", len(rows), len(tnc.sent),
        "all" if on_server else "NOT all", len(taken)))
    ok = ok and in_csv and on_server and status == 0
    if not ok:
        print(station.err()[-3000:])
    shutil.rmtree(folder, ignore_errors=True)
    if args.week:
        sys.stdout.flush()
        ok = subprocess.run([args.week]).returncode == 0 and ok
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
