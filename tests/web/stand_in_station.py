#!/usr/bin/env python3
"""A stand-in for a station's status server: the page's three files and /api/status and
/api/frame as the page's contract has them, from a made-up station whose frames come and get
sent as the test tells it, so that the page can be seen doing what a real station is not easily
brought to: a clock not synchronised, a server not answering, hostile text in a frame's fields.

It listens on 127.0.0.1 on a port the system picks and writes that port to --port-file. Lines
read from standard input drive it:
  frames N            N more frames (waiting at each server)
  sent                every waiting frame: "sent 201" at the first server, "refused 400" at the
                      second
  clock BOOL          the clock synchronised (true/false/null)
  answering BOOL      the servers answering (true/false/null)
  link WORDS          the link's words; "link-down WORDS" for a link that is down
  source TEXT         the next frames' source field, as given (hostile text too)
  mute SECONDS        no answer (the connection held, then closed) for that long
  fail SECONDS        503 to every request for that long
  stats               prints what the page asked: {"status": N, "not_modified": N,
                      "most_at_once": N} (the most status requests open at one time)
  quit
Each line is answered with a line: "ok", or the stats.
The page's files are read from --page at each request, so that a test may serve a broken copy.
"""
import argparse
import datetime
import http.server
import json
import os
import sys
import threading
import time
import urllib.parse

URLS = ["http://127.0.0.1:9/api/telemetry/", "https://telemetry.example.org/frames"]
TYPES = {"index.html": "text/html; charset=utf-8", "page.css": "text/css; charset=utf-8",
         "page.js": "text/javascript; charset=utf-8"}


class Station:
    def __init__(self):
        self.lock = threading.Lock()
        self.version = 1
        self.frames = []
        self.clock = True
        self.answering = [None, None]
        self.link = ("connected to 127.0.0.1:8001", True)
        self.source = "DP0ABC"
        self.mute_until = 0.0
        self.fail_until = 0.0
        self.asked = {"status": 0, "not_modified": 0, "most_at_once": 0}
        self.open_now = 0
        self.started = datetime.datetime.now(datetime.timezone.utc).replace(microsecond=0)

    def changed(self):
        self.version += 1

    def add(self, count: int):
        now = datetime.datetime.now(datetime.timezone.utc)
        for _ in range(count):
            n = len(self.frames) + 1
            body = bytes([0x86, 0xA2, 0x40, 0x40, 0x40, 0x40, 0x60, 0xAE]) + bytes(
                (n * 7 + i) & 0xFF for i in range(20 + n % 5))
            self.frames.append({"n": n, "at": now, "bytes": body, "source": self.source,
                                "states": ["waiting", "waiting"], "answers": ["", ""]})
        self.changed()

    def send(self):
        for f in self.frames:
            if f["states"][0] == "waiting":
                f["states"] = ["sent 201", "refused 400"]
                f["answers"] = ["HTTP 201: {\"id\": %d}" % f["n"],
                                "HTTP 400: {\"noradID\": [\"Unknown NORAD ID\"]}"]
        self.answering = [True, True]
        self.changed()

    def frame_json(self, f: dict, whole: bool) -> dict:
        j = {"n": f["n"], "time": f["at"].strftime("%Y-%m-%d %H:%M:%S.") +
             "%03d" % (f["at"].microsecond // 1000),
             "port": 0, "norad": "44832", "source": f["source"], "destination": "CQ",
             "length": len(f["bytes"]), "pass": "STATION_TEST"}
        if whole:
            j["hex"] = " ".join("%02X" % b for b in f["bytes"])
            j["fields"] = {"noradID": "44832", "source": "N0CALL",
                           "timestamp": f["at"].strftime("%Y-%m-%dT%H:%M:%S.000Z"),
                           "frame": f["bytes"].hex().upper(), "locator": "longLat",
                           "longitude": "8.95564E", "latitude": "49.73145N"}
            j["servers"] = {u: {"state": f["states"][i], "answer": f["answers"][i]}
                            for i, u in enumerate(URLS)}
        else:
            j["head"] = " ".join("%02X" % b for b in f["bytes"][:8]) + " ..."
            j["servers"] = {u: f["states"][i] for i, u in enumerate(URLS)}
        return j

    def status(self) -> dict:
        now = datetime.datetime.now(datetime.timezone.utc)
        minute = now.replace(second=0, microsecond=0)
        day = [minute - datetime.timedelta(minutes=1439 - i) for i in range(1440)]
        per = {}
        for f in self.frames:
            m = f["at"].replace(second=0, microsecond=0)
            per[m] = per.get(m, 0) + 1
        # A pass of yesterday's, busy, for the plot.
        old = [{"minute": (minute - datetime.timedelta(hours=5, minutes=10 - i))
                .strftime("%Y-%m-%dT%H:%MZ"), "frames": [2, 5, 9, 14, 11, 8, 3, 0, 1, 4][i]}
               for i in range(10)]
        for m in old:
            per[datetime.datetime.strptime(m["minute"], "%Y-%m-%dT%H:%MZ")
                .replace(tzinfo=datetime.timezone.utc)] = m["frames"]
        def count(state_prefix, i):
            return sum(1 for f in self.frames if f["states"][i].startswith(state_prefix))
        servers = []
        for i, u in enumerate(URLS):
            servers.append({"url": u, "sent": count("sent", i), "waiting": count("waiting", i),
                            "failed": 0, "unknown": 0, "refused": count("refused", i),
                            "already_sent": 0, "not_sent": 0, "answering": self.answering[i],
                            "last_answer": next((f["states"][i] for f in reversed(self.frames)
                                                 if f["states"][i] != "waiting"), "")})
        first = self.frames[0]["at"] if self.frames else self.started
        last = self.frames[-1]["at"] if self.frames else None
        mins = []
        m = first.replace(second=0, microsecond=0)
        while last and m <= last:
            mins.append({"minute": m.strftime("%Y-%m-%dT%H:%MZ"), "frames": per.get(m, 0)})
            m += datetime.timedelta(minutes=1)
        iso = lambda t: t.strftime("%Y-%m-%dT%H:%M:%SZ") if t else None
        return {
            "version": self.version, "program": "kisshex 0.3b", "now": iso(now),
            "started": iso(self.started), "source": "127.0.0.1 port 8001",
            "link": self.link[0], "link_up": self.link[1],
            "clock_synchronised": self.clock,
            "clock": "" if self.clock is not False else "system clock not synchronised",
            "grid": "JO31", "frames": len(self.frames),
            "counters": {"frames": len(self.frames), "kss_frames": len(self.frames) + 1,
                         "bytes": sum(len(f["bytes"]) + 3 for f in self.frames),
                         "reconnections": 0, "sets": 2},
            "servers": servers,
            "recent": [self.frame_json(f, False) for f in self.frames[-200:]],
            "passes": [
                {"name": "STATION_YESTERDAY", "start": old[0]["minute"][:-1] + ":00Z",
                 "end": old[-1]["minute"][:-1] + ":40Z", "open": False, "frames": 57,
                 "servers": {URLS[0]: {"sent": 57, "refused": 0, "left": 0},
                             URLS[1]: {"sent": 50, "refused": 7, "left": 0}},
                 "per_minute": old},
                {"name": "STATION_TEST", "start": iso(first), "end": iso(last), "open": True,
                 "frames": len(self.frames),
                 "servers": {u: {"sent": servers[i]["sent"], "refused": servers[i]["refused"],
                                 "left": servers[i]["waiting"]} for i, u in enumerate(URLS)},
                 "per_minute": mins}],
            "last_24h": [{"minute": m.strftime("%Y-%m-%dT%H:%MZ"), "frames": per.get(m, 0)}
                         for m in day],
        }


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--page", required=True, help="the folder of index.html, page.css, page.js")
    parser.add_argument("--frames", type=int, default=0)
    parser.add_argument("--lifetime", type=float, default=120.0)
    args = parser.parse_args()
    station = Station()
    station.add(args.frames)

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *unused):
            pass

        def answer(self, code: int, body: bytes, kind: str):
            self.send_response(code)
            self.send_header("Content-Type", kind)
            self.send_header("Cache-Control", "no-store")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def do_GET(self):
            counted = self.path.startswith("/api/status")
            if counted:
                with station.lock:
                    station.asked["status"] += 1
                    station.open_now += 1
                    station.asked["most_at_once"] = max(station.asked["most_at_once"],
                                                        station.open_now)
            try:
                self.get()
            finally:
                if counted:
                    with station.lock:
                        station.open_now -= 1

        def get(self):
            if time.time() < station.mute_until:
                time.sleep(max(0.0, station.mute_until - time.time()))
                self.close_connection = True
                return
            if time.time() < station.fail_until:
                self.answer(503, b"busy\n", "text/plain")
                return
            url = urllib.parse.urlsplit(self.path)
            query = urllib.parse.parse_qs(url.query)
            files = {"/": "index.html", "/page.css": "page.css", "/page.js": "page.js"}
            if url.path in files:
                with open(os.path.join(args.page, files[url.path]), "rb") as f:
                    self.answer(200, f.read(), TYPES[files[url.path]])
            elif url.path == "/api/status":
                with station.lock:
                    if query.get("since") == [str(station.version)]:
                        station.asked["not_modified"] += 1
                        self.send_response(304)
                        self.send_header("Cache-Control", "no-store")
                        self.end_headers()
                        return
                    body = json.dumps(station.status()).encode()
                self.answer(200, body, "application/json")
            elif url.path == "/api/frame":
                with station.lock:
                    n = int((query.get("n") or ["0"])[0])
                    found = [f for f in station.frames if f["n"] == n]
                    if found:
                        self.answer(200, json.dumps(station.frame_json(found[0], True)).encode(),
                                    "application/json")
                    else:
                        self.answer(404, b'{"error":"frame %d is not kept"}' % n,
                                    "application/json")
            else:
                self.answer(404, b"not found\n", "text/plain")

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    tmp = args.port_file + ".tmp"
    with open(tmp, "w") as f:
        f.write("%d\n" % server.server_address[1])
    os.rename(tmp, args.port_file)
    threading.Timer(args.lifetime, lambda: os._exit(0)).start()
    threading.Thread(target=server.serve_forever, daemon=True).start()

    for line in sys.stdin:
        word, _, rest = line.strip().partition(" ")
        value = {"true": True, "false": False, "null": None}.get(rest)
        with station.lock:
            if word == "frames":
                station.add(int(rest))
            elif word == "sent":
                station.send()
            elif word == "clock":
                station.clock = value
                station.changed()
            elif word == "answering":
                station.answering = [value, value]
                station.changed()
            elif word in ("link", "link-down"):
                station.link = (rest, word == "link")
                station.changed()
            elif word == "source":
                station.source = rest
            elif word == "mute":
                station.mute_until = time.time() + float(rest)
            elif word == "fail":
                station.fail_until = time.time() + float(rest)
            elif word == "stats":
                print(json.dumps(station.asked), flush=True)
                continue
            elif word == "quit":
                break
        print("ok", flush=True)
    os._exit(0)


if __name__ == "__main__":
    sys.exit(main())
