#!/usr/bin/env python3
"""The station's status page in a browser: Debian's chromium without a screen, driven through
its DevTools protocol, reading back the page's DOM.

--cli KISSHEX_CLI: end to end. A scripted KISS TCP server, the tests' telemetry server
(test_server.py, answering 201) and `kisshex-cli --station --settings FILE --http
127.0.0.1:PORT` from a settings file written here; frames are sent by the KISS server while the
page is open, and the page must show them without being reloaded: three rows, then five, each
"sent 201" at the server, the link connected, a row opened showing the whole frame sent and the
server's answer. The station stopped, the page says it has no answer. Screenshots at a phone's
width (390x844) and a desktop's (1280x800) go to --shots.

--stand-in: the page against stand_in_station.py, for what a real station is not easily brought
to: the clock not synchronised, a link lost, a server not answering, hostile text in a frame's
source, a station that stops answering for a while and comes back (the page asking one request
at a time all along), the passes' plot of a chosen pass.

Expected values come from the plain models here (the frames' AX.25 and KISS bytes, the
stand-in's numbers), not from kisshex. Every wait has a limit; everything started is stopped by
its process id; 127.0.0.1 only. Exits 0 when every check passes, 1 on a failure, 77 (skipped)
when chromium or python3-websocket is missing.
"""
import argparse
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.error
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
import devtools  # noqa: E402  (may run this script again under Debian's python3)
from station_e2e import (Failed, Processes, ax25_frame, check, failures, groups,  # noqa: E402
                         kiss_escape, read, wait_until)
from station_run import free_port  # noqa: E402

SKIP = 77
PHONE = (390, 844, 2, True)
DESKTOP = (1280, 800, 1, False)
NORAD = "43880"
CALLSIGN = "DL1ABC-7"

# The frames the KISS server sends: three, then two; their source and destination as the table
# shows them.
FRAMES = [
    ("DP0ABC-2", "CQ", ax25_frame("DP0ABC-2", "CQ", [], b"frame one")),
    ("N0CALL-7", "APRS", ax25_frame("N0CALL-7", "APRS", ["WIDE1-1"], b"!4237.14N/07120.83W#")),
    # Bytes KISS escapes, and more than a line of the details.
    ("AB1CDE-15", "BEACON", ax25_frame("AB1CDE-15", "BEACON", [],
                                       b"\xc0\xdb escaped \xdb\xdc" + bytes(range(40)))),
    ("DP0ABC-2", "CQ", ax25_frame("DP0ABC-2", "CQ", [], b"frame four")),
    ("KB2XYZ-3", "TLM", ax25_frame("KB2XYZ-3", "TLM", ["RELAY"], b">" + b"L" * 100)),
]


def eventually(get, ok, seconds: float, what: str):
    """Checks that ok(get()) comes true within `seconds`: what the page shows of the station's
    counters may trail its rows by a poll."""
    until = time.monotonic() + seconds
    while True:
        value = get()
        if ok(value) or time.monotonic() > until:
            check(ok(value), "%s: %r" % (what, value))
            return value
        time.sleep(0.1)


# -- What the page shows, read from its DOM --------------------------------------------------

ROWS = "[...document.querySelectorAll('#frames tbody tr')].map(tr => [...tr.cells].map(c => c.textContent))"
TITLES = "[...document.querySelectorAll('#frames thead th')].map(c => c.textContent)"


def rows(page) -> list:
    return page.evaluate(ROWS)


def text(page, selector: str) -> str:
    return page.evaluate("(e => e ? e.textContent : null)(document.querySelector(%s))"
                         % json.dumps(selector))


def shown(page, selector: str) -> bool:
    """Whether the element is laid out: not hidden, not display:none up its parents."""
    return page.evaluate("(e => !!e && e.getClientRects().length > 0)(document.querySelector(%s))"
                         % json.dumps(selector))


def tap(page, selector: str):
    """A click of the mouse at the middle of the element, as a user's."""
    page.evaluate("document.querySelector(%s).scrollIntoView({block: 'center'})"
                  % json.dumps(selector))
    box = page.evaluate("(r => [r.x, r.y, r.width, r.height])"
                        "(document.querySelector(%s).getBoundingClientRect())" % json.dumps(selector))
    x, y = box[0] + box[2] / 2, box[1] + box[3] / 2
    for kind in ("mouseMoved", "mousePressed", "mouseReleased"):
        page.call("Input.dispatchMouseEvent", type=kind, x=x, y=y, button="left",
                  clickCount=1)


def hex_groups(data: bytes) -> str:
    return groups(data).strip()


def expected_row(n: int, frame: tuple) -> list:
    source, destination, data = frame
    head = groups(data[:8]).rstrip() + (" ..." if len(data) > 8 else "")
    return [str(n), "TIME", "0", source, destination, NORAD, str(len(data)), "sent 201", head]


def cells_match(row: list, want: list) -> bool:
    return len(row) == len(want) and all(
        (re.fullmatch(r"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}", got) if w == "TIME" else got == w)
        for got, w in zip(row, want))


def screenshots(page, shots: str, name: str, docs: str):
    """The page's first screen at a phone's and a desktop's size, and each whole."""
    for size, label in ((PHONE, "phone"), (DESKTOP, "desktop")):
        page.size(*size)
        time.sleep(0.5)  # the plots are drawn again at the new width on the next frame
        page.evaluate("window.scrollTo(0, 0);"
                      " document.querySelectorAll('.scroll').forEach(s => s.scrollLeft = 0)")
        first = os.path.join(shots, "%s-%s.png" % (name, label))
        page.screenshot(first)
        page.screenshot(os.path.join(shots, "%s-%s-whole.png" % (name, label)), whole=True)
        if docs:
            shutil.copyfile(first, os.path.join(docs, "status-page-%s.png" % label))


# -- End to end: kisshex-cli --station --http -----------------------------------------------

class KissServer:
    """A KISS TCP server on 127.0.0.1 that holds the one connection it takes and sends the
    frames it is given."""

    def __init__(self):
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(1)
        self.listener.settimeout(30)
        self.port = self.listener.getsockname()[1]
        self.connection = None

    def take(self):
        self.connection, _ = self.listener.accept()

    def send(self, frames: list):
        self.connection.sendall(b"".join(b"\xc0\x00" + kiss_escape(f) + b"\xc0" for f in frames))

    def close(self):
        for s in (self.connection, self.listener):
            if s is not None:
                s.close()


def get(url: str, seconds: float = 5):
    """The status and body of a GET, or None when nothing answers."""
    try:
        with urllib.request.urlopen(url, timeout=seconds) as r:
            return r.status, r.read()
    except urllib.error.HTTPError as e:
        return e.code, e.read()
    except OSError:
        return None


def end_to_end(args, work: str, procs: Processes, log):
    server_log, port_file = os.path.join(work, "server.log"), os.path.join(work, "server.port")
    procs.start([sys.executable, args.server, "--port-file", port_file, "--log", server_log,
                 "--answers", "201", "--lifetime", "170"])
    wait_until(lambda: os.path.exists(port_file), 20, "the test server")
    url = "http://127.0.0.1:%d/api/telemetry/" % int(read(port_file))

    tnc = KissServer()
    caps = os.path.join(work, "caps")
    os.makedirs(caps)
    settings = os.path.join(work, "station.ini")
    with open(settings, "w") as f:
        f.write("[source]\nkind=kiss-tcp\naddress=127.0.0.1:%d\n"
                "[capture]\nfolder=%s\nname=pass\n"
                "[station]\ncallsign=%s\nlocator=JO31le\nnorad=%s\nledger=%s\ntimeout=5\n"
                "[servers]\nsize=1\n1\\url=%s\n1\\enabled=true\n"
                % (tnc.port, caps, CALLSIGN, NORAD, os.path.join(work, "ledger.csv"), url))
    env = {k: v for k, v in os.environ.items()
           if k.lower() not in ("http_proxy", "https_proxy", "all_proxy", "no_proxy")}
    env["HOME"] = os.path.join(work, "home")
    os.makedirs(env["HOME"])
    # A port free a moment ago may be taken before kisshex-cli binds it: then another.
    station = None
    for attempt in range(3):
        http = free_port()
        station_log = open(os.path.join(work, "station.log"), "ab")
        station = procs.start([args.cli, "--station", "--settings", settings,
                               "--http", "127.0.0.1:%d" % http],
                              env=env, stdin=subprocess.DEVNULL, stdout=station_log,
                              stderr=subprocess.STDOUT)
        base = "http://127.0.0.1:%d" % http
        if wait_until(lambda: station.poll() is not None or get(base + "/api/status", 2), 20,
                      "kisshex-cli's status page") and station.poll() is None:
            break
    check(station.poll() is None, "kisshex-cli runs with --http")
    tnc.take()

    page = devtools.Browser(os.path.join(work, "profile"), log)
    try:
        page.size(*PHONE)
        page.open(base + "/")
        wait_until(lambda: re.match(r"connected", text(page, "#link-words") or ""), 20,
                   "the link connected on the page")
        check(page.evaluate("document.querySelector('#link').className") == "up",
              "the link shown up")
        titles = page.evaluate(TITLES)
        check(titles[:7] == ["#", "Time (UTC)", "Port", "Source", "Destination", "NORAD", "Bytes"]
              and titles[-1] == "First bytes" and len(titles) == 9,
              "the window's columns, one per server: %s" % titles)
        # Gone if the page were loaded again.
        page.evaluate("window.stillTheSamePage = true")

        for first, count in ((0, 3), (3, 5)):
            tnc.send([f[2] for f in FRAMES[first:count]])
            want = [expected_row(n, FRAMES[n - 1]) for n in range(count, 0, -1)]
            try:
                wait_until(lambda: len(rows(page)) == count and
                           all(cells_match(r, w) for r, w in zip(rows(page), want)), 30,
                           "%d rows, each sent 201" % count)
            except Failed as e:
                check(False, "%s: the page shows\n%s\nexpected\n%s" % (e, rows(page), want))
        check(page.evaluate("window.stillTheSamePage === true"), "the page was not reloaded")
        eventually(lambda: text(page, "#c-frames"), lambda v: v == "5", 5, "5 frames counted")
        eventually(lambda: page.evaluate("[...document.querySelectorAll('.server .counts div')]"
                                         ".map(d => d.textContent)"),
                   lambda v: "sent5" in v and "waiting0" in v, 5, "the server's counts")
        eventually(lambda: text(page, ".server-state"),
                   lambda v: v == "answering · latest: sent 201", 5, "the server answering")

        # A row opened by a click shows the frame whole, what was sent and the server's answer.
        tap(page, '#frames tbody tr[data-n="3"] td:nth-child(4)')
        want_hex = hex_groups(FRAMES[2][2])
        try:
            wait_until(lambda: " ".join((text(page, "#details-hex") or "").split()) == want_hex,
                       10, "frame 3's whole hex in its details")
        except Failed as e:
            check(False, "%s: %r" % (e, text(page, "#details-hex")))
        check(shown(page, "#details"), "the details shown")
        check(text(page, "#details-title") == "Frame 3", "the details' title")
        fields = dict(page.evaluate("[...document.querySelectorAll('#details-fields tr')]"
                                    ".map(tr => [tr.cells[0].textContent, tr.cells[1].textContent])"))
        check(fields.get("noradID") == NORAD and fields.get("source") == CALLSIGN and
              fields.get("frame") == FRAMES[2][2].hex().upper(), "the fields sent: %s" % fields)
        at = page.evaluate("[...document.querySelectorAll('#details-servers tr')]"
                           ".map(tr => [tr.cells[0].textContent, tr.cells[1].textContent])")
        check(len(at) == 1 and at[0][0] == url and at[0][1].startswith("sent 201; ") and
              "201" in at[0][1][len("sent 201; "):], "the server's answer: %s" % at)
        # The passes: one set of files, its five frames.
        eventually(lambda: page.evaluate("[...document.querySelectorAll('#passes tbody tr')]"
                                         ".map(tr => [...tr.cells].map(c => c.textContent))"),
                   lambda v: len(v) == 1 and v[0][0] == "pass recording" and v[0][3] == "5" and
                   v[0][4] == "5 / 0 / 0", 5, "the pass listed, being recorded")
        eventually(lambda: text(page, "#pass-plot .plot-summary"),
                   lambda v: v.startswith("5 frames in "), 5, "the pass's plot")
        eventually(lambda: text(page, "#day-plot .plot-summary"),
                   lambda v: v.startswith("5 frames in 1440 minutes"), 5, "the day's plot")
        check(not shown(page, "#answer"), "no warning while the station answers")

        screenshots(page, args.shots, "status-page", args.docs)
        check(page.errors() == [], "nothing thrown in the page: %s" % page.errors())

        # The station gone: the page says so, and keeps what it showed.
        procs.stop(station)
        wait_until(lambda: shown(page, "#answer"), 15, "\"no answer from the station\"")
        check(text(page, "#answer") == "no answer from the station", "the warning's words")
        check(len(rows(page)) == 5, "the rows kept")
    finally:
        page.close()
        tnc.close()


# -- The page against the stand-in station --------------------------------------------------

def stand_in(args, work: str, procs: Processes, log):
    port_file = os.path.join(work, "stand-in.port")
    station = procs.start([sys.executable, os.path.join(HERE, "stand_in_station.py"),
                           "--port-file", port_file, "--page", args.page, "--frames", "3",
                           "--lifetime", "150"],
                          stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    wait_until(lambda: os.path.exists(port_file), 20, "the stand-in station")
    base = "http://127.0.0.1:%d" % int(read(port_file))

    def say(line: str) -> str:
        station.stdin.write(line + "\n")
        station.stdin.flush()
        return station.stdout.readline().strip()

    page = devtools.Browser(os.path.join(work, "profile"), log)
    try:
        page.size(*PHONE)
        page.open(base + "/")
        wait_until(lambda: len(rows(page)) == 3, 15, "the stand-in's 3 rows")
        page.evaluate("window.stillTheSamePage = true")
        check(text(page, "#caption") == "Kisshex Station - STATION_TEST", "the caption")
        check(text(page, "#link-words") == "connected to 127.0.0.1:8001", "the link's words")
        check(not shown(page, "#clock"), "no clock warning while it is synchronised")
        check(page.evaluate("[...document.querySelectorAll('.server-state')]"
                            ".map(p => p.textContent)") == ["nothing asked yet"] * 2,
              "servers not asked yet")

        say("frames 2")
        wait_until(lambda: len(rows(page)) == 5, 10, "5 rows")
        check([r[0] for r in rows(page)] == ["5", "4", "3", "2", "1"], "newest first")
        say("sent")
        wait_until(lambda: all(r[7:9] == ["sent 201", "refused 400"] for r in rows(page)), 10,
                   "the states at both servers")
        check(page.evaluate("window.stillTheSamePage === true"), "the page was not reloaded")
        check(page.evaluate("[...document.querySelectorAll('.server-state')]"
                            ".map(p => p.textContent)") ==
              ["answering · latest: sent 201", "answering · latest: refused 400"],
              "the servers answering, their latest words")

        # The clock, the link and the servers' answering, each shown as it changes.
        say("clock false")
        wait_until(lambda: shown(page, "#clock"), 10, "the clock's warning")
        check(text(page, "#clock") == "system clock not synchronised", "the clock's words")
        say("clock true")
        wait_until(lambda: not shown(page, "#clock"), 10, "the clock's warning gone")
        say("link-down 127.0.0.1:8001 lost: connection reset, again in 2 s")
        wait_until(lambda: text(page, "#link-words") ==
                   "127.0.0.1:8001 lost: connection reset, again in 2 s", 10, "the link lost")
        check(page.evaluate("document.querySelector('#link').className") == "down",
              "the link shown down")
        say("answering false")
        wait_until(lambda: "not answering" in (text(page, ".server-state") or ""), 10,
                   "a server not answering")

        # A frame's source is text from the air: shown as text, never as markup.
        hostile = "<img src=x onerror=\"window.injected=1\">&amp;<b>"
        say("source " + hostile)
        say("frames 1")
        wait_until(lambda: len(rows(page)) == 6, 10, "the sixth row")
        check(rows(page)[0][3] == hostile, "the source as it came: %r" % rows(page)[0][3])
        tap(page, '#frames tbody tr[data-n="6"] td:nth-child(4)')
        wait_until(lambda: hostile in (text(page, "#details-about") or ""), 10,
                   "the hostile source in the details")
        time.sleep(0.5)
        check(page.evaluate("document.querySelectorAll('main img, main b').length") == 0 and
              page.evaluate("window.injected === undefined"), "no markup made of a frame's text")

        # The details of frame 6: its whole bytes, 16 a line in two halves, every field.
        hexes = text(page, "#details-hex")
        check(re.fullmatch(r"86 A2 40 40 40 40 60 AE( [0-9A-F]{2}){20,}", " ".join(hexes.split()))
              is not None, "the whole hex: %r" % hexes)

        # The passes: the plot of the one chosen.
        tap(page, '#passes tbody tr[data-name="STATION_YESTERDAY"] button')
        wait_until(lambda: (text(page, "#pass-plot-title") or "").endswith("STATION_YESTERDAY"),
                   5, "the pass chosen")
        summary = text(page, "#pass-plot .plot-summary")
        check(summary.startswith("57 frames in 10 minutes, at most 14 in one minute ("),
              "the chosen pass's plot: %r" % summary)
        bars = page.evaluate("(p => p ? p.getAttribute('d').split('M').length - 1 : 0)"
                             "(document.querySelector('#pass-plot path'))")
        check(bars == 9, "a bar for each of its 9 minutes with frames: %d" % bars)

        # A station slow to answer: the page waits for it, never asking twice at once.
        say("mute 3")
        time.sleep(4)
        asked = json.loads(say("stats"))
        check(asked["most_at_once"] == 1, "one status request at a time: %s" % asked)
        check(asked["not_modified"] > 0, "polls answered 304 when nothing changed: %s" % asked)
        # A station that answers no more for a while: said, then the page carries on.
        say("fail 4")
        wait_until(lambda: shown(page, "#answer"), 10, "\"no answer from the station\"")
        check(text(page, "#answer") == "no answer from the station", "the warning's words")
        check(len(rows(page)) == 6, "the rows kept while the station does not answer")
        say("frames 1")
        wait_until(lambda: len(rows(page)) == 7 and not shown(page, "#answer"), 20,
                   "the page back with the seventh row")
        screenshots(page, args.shots, "stand-in", "")
        check(page.errors() == [], "nothing thrown in the page: %s" % page.errors())
    finally:
        page.close()


def main() -> int:
    parser = argparse.ArgumentParser()
    mode = parser.add_mutually_exclusive_group(required=True)
    mode.add_argument("--cli", help="kisshex-cli, built with its status page")
    mode.add_argument("--stand-in", action="store_true",
                      help="the page's files (--page) against stand_in_station.py")
    parser.add_argument("--server", help="the tests' test_server.py (with --cli)")
    parser.add_argument("--page", default=os.path.join(HERE, "..", "..", "web", "page"),
                        help="the folder of the page's files (with --stand-in)")
    parser.add_argument("--shots", required=True, help="where the screenshots go")
    parser.add_argument("--docs", default="", help="a folder to copy the screenshots to")
    parser.add_argument("--keep", action="store_true", help="keep the test's folder")
    args = parser.parse_args()

    if not devtools.chromium_program() or devtools.websocket is None:
        print("chromium or python3-websocket is not installed (scripts/test.sh installs them)",
              file=sys.stderr)
        return SKIP

    def interrupted(signum, frame):
        raise Failed("stopped by signal %d" % signum)
    signal.signal(signal.SIGTERM, interrupted)

    os.makedirs(args.shots, exist_ok=True)
    work = tempfile.mkdtemp(prefix="kisshex-page-")
    procs = Processes()
    log = open(os.path.join(work, "chromium.log"), "wb")
    try:
        (end_to_end if args.cli else stand_in)(args, work, procs, log)
    except (Failed, subprocess.TimeoutExpired, OSError) as e:
        check(False, str(e))
    finally:
        procs.stop_all()
        log.close()
        if failures or args.keep:
            print("the test's folder: " + work, file=sys.stderr)
            for name in ("station.log", "chromium.log"):
                sys.stderr.write("--- %s\n%s\n" % (name, read(os.path.join(work, name))[-3000:]
                                                   .decode("utf-8", "replace")))
        else:
            shutil.rmtree(work, ignore_errors=True)
    print("%d failure(s)" % len(failures) if failures else "passed", file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
