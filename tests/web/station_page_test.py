#!/usr/bin/env python3
"""kisshex-cli --station with its status page, against the tests' scripted TNC and telemetry
server, one case per run (--case):

  metrics   /metrics read by Prometheus' own text parser (python3-prometheus-client) and
            /api/status by Python's JSON reader, after frames the test counted itself; the page's
            address from the settings file's [page] http=.
  hostile   while a capture of 100 frames a second forwards, clients no browser is: 300 idle
            connections, a slow reader of /api/status, a 10 MB header, paths that climb or hide
            bytes, an over-long path, POST. Every frame is in the .csv and on the server after,
            and the page answered all along.
  taken     a port already taken: exit status 1 and the message, before anything is recorded.
  anyone    an address others can reach is said at the start (in a network namespace of its
            own, where only root may make one; skipped otherwise).

Expected values come from the frames the scripted TNC sent (station_run's plain models).
Exit status 0 when every check passes, 1 on a failure, 77 when what a case needs is missing.
"""
import argparse
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import station_run as run  # noqa: E402

SKIP = 77
failures = []


def check(ok: bool, what: str):
    if not ok:
        failures.append(what)
        print("FAIL: " + what, file=sys.stderr)


def started(station, port: int) -> bool:
    line = "kisshex-cli: status page on http://127.0.0.1:%d/ (this machine only)" % port
    return run.wait_for(lambda: line in station.err() or station.process.poll() is not None,
                        20) and line in station.err()


def taken_everywhere(tnc, server, folder, count):
    """Every frame the TNC sent, once and in order, in the .csv and on the server."""
    sent = tnc.sent
    check(len(sent) == count, "the TNC sent %d frames of %d" % (len(sent), count))
    rows = run.csv_rows(os.path.join(folder, "caps", "pass.csv"))
    check([r[4] for r in rows] == sent,
          "the .csv holds %d rows, the TNC sent %d (first difference at %s)" % (
              len(rows), len(sent),
              next((i for i, (a, b) in enumerate(zip(rows, sent)) if a[4] != b), None)))
    taken = server.frames()
    check(taken == sent, "the server took %d frames, the TNC sent %d" % (len(taken), len(sent)))


def case_metrics(args, folder) -> int:
    try:
        from prometheus_client.parser import text_string_to_metric_families
    except ImportError:
        print("python3-prometheus-client is not installed", file=sys.stderr)
        return SKIP
    count = 50
    tnc = run.KissTnc(count, 0)
    server = run.TelemetryServer(args.server, folder)
    port = run.free_port()
    begun = time.time()
    os.makedirs(os.path.join(folder, "caps"))
    station = run.Station(args.cli, folder, run.settings_text(
        tnc.port, os.path.join(folder, "caps"), server.url, os.path.join(folder, "ledger.csv"),
        "127.0.0.1:%d" % port))
    base = "http://127.0.0.1:%d" % port
    try:
        check(started(station, port), "no start line: " + station.err())
        run.wait_for(lambda: len(server.frames()) >= count, 30)
        # The session's counters are read once every frame is told.
        status = run.wait_for(lambda: (lambda s: s if s["servers"][0]["sent"] == count else None)(
            json.loads(run.get(base + "/api/status")[2])), 10)
        check(bool(status), "the status never had every frame sent")
        code, headers, body = run.get(base + "/metrics")
        check(code == 200, "/metrics answered %d" % code)
        check(headers["Content-Type"] == "text/plain; version=0.0.4; charset=utf-8",
              "/metrics' type: " + headers["Content-Type"])
        samples = {}
        for family in text_string_to_metric_families(body.decode("utf-8")):
            for s in family.samples:
                samples[(s.name, tuple(sorted(s.labels.items())))] = s.value
        stream = b"".join(run.kiss(f) for f in tnc.sent)
        url = server.url
        expected = {
            ("kisshex_frames_total", ()): count,
            ("kisshex_kiss_frames_total", ()): count,
            ("kisshex_bytes_total", ()): len(stream),
            ("kisshex_reconnections_total", ()): 0,
            ("kisshex_sets_total", ()): 1,
            ("kisshex_link_up", ()): 1,
            ("kisshex_server_waiting", (("server", url),)): 0,
            ("kisshex_server_answering", (("server", url),)): 1,
        }
        for state, value in [("sent", count), ("failed", 0), ("unknown", 0), ("refused", 0),
                             ("already_sent", 0), ("not_sent", 0), ("left", 0)]:
            expected[("kisshex_server_frames_total", (("server", url), ("state", state)))] = value
        for key, value in expected.items():
            check(samples.get(key) == value, "%s is %s, not %s" % (key, samples.get(key), value))
        start = samples.get(("kisshex_start_time_seconds", ()), 0)
        check(begun - 5 <= start <= time.time(), "the start time %s" % start)
        clock = samples.get(("kisshex_clock_synchronised", ()))
        check(clock in (0, 1, None), "kisshex_clock_synchronised %s" % clock)

        if status:
            check(status["frames"] == count, "status frames %s" % status["frames"])
            check([f["n"] for f in status["recent"]] == list(range(1, count + 1)),
                  "the recent frames' numbers")
            check(status["recent"][-1]["servers"] == {url: "sent 201"},
                  "the last frame's state: %s" % status["recent"][-1]["servers"])
            check(status["recent"][0]["source"] == "DP0ABC-2", "a frame's source")
            check(status["grid"] == "JO31", "grid " + status["grid"])
            check(status["source"] == "127.0.0.1 port %d" % tnc.port, status["source"])
            check(status["link"] == "connected" and status["link_up"], status["link"])
            passes = status["passes"]
            check(len(passes) == 1 and passes[0]["name"] == "pass" and passes[0]["open"],
                  "the pass: %s" % passes)
            check(passes[0]["servers"][url] == {"sent": count, "refused": 0, "left": 0},
                  "the pass's counts: %s" % passes[0]["servers"])
            check(sum(m["frames"] for m in passes[0]["per_minute"]) == count,
                  "the pass's minutes")
            check(sum(m["frames"] for m in status["last_24h"]) == count, "the day's minutes")
            code, _, body = run.get(base + "/api/status?since=%d" % status["version"])
            check(code in (200, 304), "since: %d" % code)
        code, _, body = run.get(base + "/api/frame?n=%d" % count)
        frame = json.loads(body) if code == 200 else {}
        check(frame.get("hex") == " ".join("%02X" % b for b in tnc.sent[-1]),
              "frame %d read back: %s" % (count, frame.get("hex")))
        check("latitude" not in frame.get("fields", {}), "the place is never shown")
    finally:
        status = station.stop()
        tnc.stop()
        server.stop()
    check(status == 0, "exit status %d: %s" % (status, station.err()))
    return 0


class Hostile:
    """The clients no browser is, each on a thread of its own until `stop`."""

    def __init__(self, port: int):
        self.port = port
        self.stopping = threading.Event()
        self.idle = []
        self.answers = []  # (path, status) of the odd requests
        self.polls = []    # (seconds, status) of a poller of /api/status
        self.slow_read = 0
        self.threads = [threading.Thread(target=t, daemon=True)
                        for t in (self.poll, self.slow, self.odd, self.big)]

    def start(self):
        for _ in range(300):
            s = socket.create_connection(("127.0.0.1", self.port), timeout=5)
            self.idle.append(s)
        for t in self.threads:
            t.start()

    def request(self, raw: bytes, timeout: float = 5) -> int:
        with socket.create_connection(("127.0.0.1", self.port), timeout=timeout) as s:
            try:
                s.sendall(raw)
            except OSError:
                pass
            got = b""
            try:
                while b"\r\n" not in got:
                    piece = s.recv(4096)
                    if not piece:
                        break
                    got += piece
            except OSError:
                pass
            return int(got[9:12]) if got.startswith(b"HTTP/1.1 ") else 0

    def poll(self):
        while not self.stopping.wait(0.5):
            t = time.monotonic()
            try:
                status = run.get("http://127.0.0.1:%d/api/status" % self.port, 5)[0]
            except OSError:
                status = 0
            self.polls.append((time.monotonic() - t, status))

    def slow(self):
        # A reader that takes the status a few bytes at a time, its window kept small.
        while not self.stopping.is_set():
            s = socket.socket()
            s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1024)
            s.settimeout(5)
            s.connect(("127.0.0.1", self.port))
            s.sendall(b"GET /api/status HTTP/1.1\r\nHost: x\r\n\r\n")
            try:
                while not self.stopping.wait(0.05):
                    piece = s.recv(64)
                    if not piece:
                        break
                    self.slow_read += len(piece)
            except OSError:
                pass
            s.close()

    def odd(self):
        paths = [b"/../etc/passwd", b"/%2e%2e/%2e%2e/etc/passwd", b"/api/status/../../x",
                 b"/api/status%00", b"/" + b"a" * 100 * 1024, b"/page.js/../../../etc/passwd"]
        while not self.stopping.is_set():
            for p in paths:
                self.answers.append((p[:40], self.request(b"GET " + p + b" HTTP/1.1\r\n\r\n")))
            self.answers.append((b"NUL", self.request(b"GET /\0/etc/passwd HTTP/1.1\r\n\r\n")))
            self.answers.append((b"POST", self.request(
                b"POST /api/status HTTP/1.1\r\nContent-Length: 5\r\n\r\nstart")))
            self.stopping.wait(0.2)

    def big(self):
        header = b"GET /api/status HTTP/1.1\r\nX-Big: " + b"b" * (10 << 20) + b"\r\n\r\n"
        while not self.stopping.wait(1):
            self.answers.append((b"10 MB header", self.request(header)))

    def stop(self):
        self.stopping.set()
        for t in self.threads:
            t.join(15)
        for s in self.idle:
            s.close()


def case_hostile(args, folder) -> int:
    count, rate = 1000, 100
    tnc = run.KissTnc(count, rate, after=2)
    server = run.TelemetryServer(args.server, folder)
    port = run.free_port()
    os.makedirs(os.path.join(folder, "caps"), exist_ok=True)
    station = run.Station(args.cli, folder, run.settings_text(
        tnc.port, os.path.join(folder, "caps"), server.url, os.path.join(folder, "ledger.csv")),
        ["--http", "127.0.0.1:%d" % port])
    hostile = Hostile(port)
    try:
        check(started(station, port), "no start line: " + station.err())
        hostile.start()
        check(tnc.done.wait(count / rate + 30), "the TNC did not send its frames in time")
        run.wait_for(lambda: len(server.frames()) >= count, 30)
        hostile.stop()
        code, _, body = run.get("http://127.0.0.1:%d/api/status" % port)
        check(code == 200 and json.loads(body)["frames"] == count,
              "the page after: %d %s" % (code, body[:80]))
    finally:
        hostile.stop()
        status = station.stop()
        tnc.stop()
        server.stop()
    check(status == 0, "exit status %d: %s" % (status, station.err()))
    taken_everywhere(tnc, server, folder, count)
    answered = [s for _, s in hostile.polls]
    check(len(answered) >= 10 and all(s == 200 for s in answered),
          "the page while the capture ran: %s" % answered)
    print("polls: %d, the slowest %.3f s; the slow reader took %d bytes; %d odd requests" % (
        len(hostile.polls), max(t for t, _ in hostile.polls), hostile.slow_read,
        len(hostile.answers)))
    check(hostile.slow_read > 0, "the slow reader read nothing")
    # A NUL byte ends the path for libmicrohttpd 0.9: "/\0/etc/passwd" is the page's "/".
    allowed = {b"POST": (405,), b"10 MB header": (431, 0), b"NUL": (200, 400, 404)}
    wrong = [(p, s) for p, s in hostile.answers if s not in allowed.get(p, (404, 400, 414))]
    check(not wrong, "odd requests answered so: %s" % wrong[:5])
    check(any(p == b"10 MB header" for p, _ in hostile.answers), "no 10 MB header was sent")
    return 0


def case_taken(args, folder) -> int:
    holder = socket.socket()
    holder.bind(("127.0.0.1", 0))
    holder.listen(1)
    port = holder.getsockname()[1]
    tnc = run.KissTnc(5, 0)
    caps = os.path.join(folder, "caps")
    os.makedirs(caps)
    station = run.Station(args.cli, folder, run.settings_text(
        tnc.port, caps, "http://127.0.0.1:9/t", os.path.join(folder, "ledger.csv"),
        "127.0.0.1:%d" % port))
    try:
        status = station.process.wait(20)
    except subprocess.TimeoutExpired:
        status = station.stop()
    finally:
        tnc.stop()
        holder.close()
    check(status == 1, "exit status %s" % status)
    check(station.err() == "kisshex-cli: --http 127.0.0.1:%d: cannot listen: Address already in "
          "use\n" % port, "said: " + station.err())
    check(os.listdir(caps) == [], "files made: %s" % os.listdir(caps))
    check(tnc.connections == 0, "the TNC was reached")
    return 0


def case_anyone(args, folder) -> int:
    unshare = shutil.which("unshare")
    if not unshare or subprocess.run([unshare, "--net", "true"],
                                     stderr=subprocess.DEVNULL).returncode != 0:
        print("no network namespace of its own here (unshare --net needs root)", file=sys.stderr)
        return SKIP
    # Alone in its namespace, every address it listens on is its own.
    caps = os.path.join(folder, "caps")
    os.makedirs(caps)
    for address, line in [
            ("0.0.0.0:8080", "status page on http://0.0.0.0:8080/: anyone who can reach this "
                             "address can read it"),
            ("8080", "status page on http://127.0.0.1:8080/ (this machine only)")]:
        done = subprocess.run(
            [unshare, "--net", args.cli, "--connect", "127.0.0.1:1", "--seconds", "0.5", "-o",
             caps, "--http", address], capture_output=True, timeout=30, text=True)
        check(done.stderr.startswith("kisshex-cli: " + line + "\n"),
              address + " said: " + done.stderr)
    return 0


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("--cli", required=True)
    parser.add_argument("--server", required=True, help="tests/submit/test_server.py")
    parser.add_argument("--case", required=True,
                        choices=["metrics", "hostile", "taken", "anyone"])
    args = parser.parse_args()
    folder = tempfile.mkdtemp(prefix="kisshex-page-")
    try:
        result = globals()["case_" + args.case](args, folder)
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    if result == SKIP:
        return SKIP
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
