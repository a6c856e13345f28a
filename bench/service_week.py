#!/usr/bin/env python3
"""service_week.py: kisshex-cli --station as the service runs it, for passes back to back with
the hours between them left out: a TNC on 127.0.0.1 that this program plays sends a pass of
--pass-seconds at --rate frames a second, falls silent for --gap seconds (longer than the
station's split-after, so that the next pass starts a new set of files), and again, for
--minutes; every frame goes to the tests' telemetry server, the ledger growing by each. Every
--sample seconds it prints the program's resident memory and open descriptors (from /proc);
at the end it checks that every set holds its pass, none is empty, and the server and the
ledger have every frame once.

  python3 bench/service_week.py --cli build/test/cli/kisshex-cli --minutes 30

A week of a busy station is some 40 passes of 10 minutes: --minutes 420 with --pass-seconds
600. The default, 30 minutes of 2-minute passes, shows whether memory and descriptors are
flat once the first sets are done.
"""

import argparse
import os
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SERVER = os.path.join(HERE, "..", "tests", "submit", "test_server.py")


def call(text, ssid, last):
    return bytes(ord(c) << 1 for c in text.ljust(6)) + bytes([0x60 | ssid << 1 | int(last)])


def kiss(frame):
    body = frame.replace(b"\xdb", b"\xdb\xdd").replace(b"\xc0", b"\xdb\xdc")
    return b"\xc0\x00" + body + b"\xc0"


class Tnc:
    """Accepts the station's connection and plays the passes; counts what it sent."""

    def __init__(self, rate, pass_seconds, gap, minutes):
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(1)
        self.port = self.listener.getsockname()[1]
        self.rate, self.pass_seconds, self.gap = rate, pass_seconds, gap
        self.until = time.monotonic() + 60 * minutes
        self.sent = []  # frames per pass
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        conn, _ = self.listener.accept()
        n = 0
        while time.monotonic() < self.until:
            count = 0
            began = time.monotonic()
            while time.monotonic() - began < self.pass_seconds and time.monotonic() < self.until:
                frame = call("CQ", 0, False) + call("DP0ABC", 2, True) + b"\x03\xf0" + \
                    b"telemetry %d \xc0\xdb" % n
                conn.sendall(kiss(frame))
                n += 1
                count += 1
                time.sleep(1.0 / self.rate)
            self.sent.append(count)
            time.sleep(self.gap)
        self.conn = conn  # held open until the station stops


def sample(pid):
    rss = 0
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                rss = int(line.split()[1])
    return rss, len(os.listdir("/proc/%d/fd" % pid))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cli", required=True)
    parser.add_argument("--minutes", type=float, default=30)
    parser.add_argument("--rate", type=float, default=10)
    parser.add_argument("--pass-seconds", type=float, default=120)
    parser.add_argument("--gap", type=float, default=4)
    parser.add_argument("--sample", type=float, default=60)
    args = parser.parse_args()
    args.cli = os.path.abspath(args.cli)

    work = tempfile.mkdtemp(prefix="service-week-")
    os.mkdir(os.path.join(work, "caps"))
    os.mkdir(os.path.join(work, "srv"))
    env = {k: v for k, v in os.environ.items() if "proxy" not in k.lower()}
    server = subprocess.Popen(
        [sys.executable, SERVER, "--port-file", os.path.join(work, "srv", "port"), "--log",
         os.path.join(work, "srv", "log"), "--lifetime", str(int(60 * args.minutes + 600))],
        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    while not os.path.exists(os.path.join(work, "srv", "port")) or \
            not open(os.path.join(work, "srv", "port")).read().strip():
        time.sleep(0.05)
    url = "http://127.0.0.1:%s/api/telemetry/" % open(os.path.join(work, "srv", "port")).read().strip()
    tnc = Tnc(args.rate, args.pass_seconds, args.gap, args.minutes)
    split = max(1, int(args.gap / 2))
    with open(os.path.join(work, "station.ini"), "w") as f:
        f.write("[source]\nkind=kiss-tcp\naddress=127.0.0.1:%d\n"
                "[capture]\nfolder=%s\nsplit-after=%ds\n"
                "[station]\ncallsign=N0CALL\nlocator=JO31le\nnorad=43880\nledger=%s\n"
                "[servers]\nsize=1\n1\\url=%s\n1\\enabled=true\n"
                % (tnc.port, os.path.join(work, "caps"), split, os.path.join(work, "ledger.csv"),
                   url))
    station = subprocess.Popen([args.cli, "--station", "--settings",
                                os.path.join(work, "station.ini")], env=env, cwd=work,
                               stdout=subprocess.DEVNULL, stderr=open(os.path.join(work, "err"), "w"))
    print("%8s %10s %6s %6s %10s" % ("minute", "RSS KiB", "fds", "sets", "ledger"))
    began = time.monotonic()
    while tnc.thread.is_alive():
        time.sleep(args.sample)
        rss, fds = sample(station.pid)
        sets = len([n for n in os.listdir(os.path.join(work, "caps")) if n.endswith(".csv")])
        ledger = sum(1 for _ in open(os.path.join(work, "ledger.csv"))) - 1 \
            if os.path.exists(os.path.join(work, "ledger.csv")) else 0
        print("%8.1f %10d %6d %6d %10d" % ((time.monotonic() - began) / 60, rss, fds, sets, ledger),
              flush=True)
    time.sleep(3)
    station.send_signal(signal.SIGTERM)
    status = station.wait(timeout=120)
    server.terminate()

    sent = [n for n in tnc.sent if n > 0]
    sets = sorted(n for n in os.listdir(os.path.join(work, "caps")) if n.endswith(".csv"))
    rows = []
    for name in sets:
        with open(os.path.join(work, "caps", name)) as f:
            rows.append(sum(1 for _ in f) - 1)
    requests = sum(1 for _ in open(os.path.join(work, "srv", "log")))
    ledger = sum(1 for _ in open(os.path.join(work, "ledger.csv"))) - 1
    print("exit status %d; %d passes, %d frames sent by the TNC" % (status, len(sent), sum(sent)))
    print("%d sets, %d empty, rows per set %s" % (len(sets), rows.count(0),
                                                  "as the passes" if rows == sent else rows))
    print("server: %d requests, ledger: %d lines" % (requests, ledger))
    ok = status == 0 and rows == sent and requests == sum(sent) and ledger == sum(sent)
    print("ok" if ok else "NOT OK: see %s" % work)
    if ok:
        subprocess.run(["rm", "-rf", work])
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
