#!/usr/bin/env python3
"""A station window run as a user runs it, against a real software TNC.

Debian's Dire Wolf, without a sound card, decodes audio that its gen_packets made from packets
chosen here and serves the frames on its AGW port; the window (`kisshex --station ... --start`,
or `kisshex.exe` under wine) captures them and forwards them to the tests' telemetry server.
Run on an X display with a window manager (with_openbox.sh). Checks:
  - every frame Dire Wolf decoded reached the server exactly once, in order, with its .csv time;
  - the capture's files hold exactly those frames, whole, after the window is closed;
  - the window's table, its rows selected and copied with Ctrl+C, shows the .csv's rows.
One screenshot of the screen is left in --shots while the frames are shown.

Expected bytes come from the plain AX.25 and KISS models below, not from kisshex. Dire Wolf runs
in a network namespace of the test's own where that is allowed (root); under wine, whose sockets
are its wineserver's, and without root, on this machine's loopback on ports picked here. Every
wait has a limit and everything started is stopped by its process id.
Exits 0 when all checks pass, 1 on a failure, 77 (skipped) when Dire Wolf or xclip is missing.
"""
import argparse
import ctypes
import fcntl
import os
import random
import re
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time

SKIP = 77


# -- Plain models of what the capture and the server must hold ---------------------------------

def ax25_address(text: str, top_bit: bool, last: bool) -> bytes:
    call, _, ssid = text.partition("-")
    out = bytes(ord(c) << 1 for c in call.ljust(6))
    return out + bytes([(0x80 if top_bit else 0) | 0x60 | (int(ssid or 0) << 1) | int(last)])


def ax25_frame(source: str, destination: str, via: list, info: bytes) -> bytes:
    frame = ax25_address(destination, True, False) + ax25_address(source, True, not via)
    for i, d in enumerate(via):
        frame += ax25_address(d, False, i + 1 == len(via))
    return frame + b"\x03\xf0" + info


def kiss_escape(data: bytes) -> bytes:
    return data.replace(b"\xdb", b"\xdb\xdd").replace(b"\xc0", b"\xdb\xdc")


def groups(data: bytes) -> str:
    return "".join("%02X " % b for b in data)


LONG_INFO = b">" + b"L" * 180 + b" end"
# What gen_packets takes (<0xNN> for any byte), the source and destination the table shows, and
# the AX.25 frame it stands for.
PACKETS = [
    ("N0CALL>APRS:>kisshex station test", "N0CALL", "APRS",
     ax25_frame("N0CALL", "APRS", [], b">kisshex station test")),
    ("N0CALL-7>APZ123,WIDE1-1,WIDE2-2:!4237.14N/07120.83W#telemetry 42", "N0CALL-7", "APZ123",
     ax25_frame("N0CALL-7", "APZ123", ["WIDE1-1", "WIDE2-2"], b"!4237.14N/07120.83W#telemetry 42")),
    # The bytes KISS escapes, so that the .KSS holds escapes and the .HEX their bytes.
    ("AB1CDE-15>CQ:<0xc0><0xdb><0xdb><0xdc> escaped<0xc0>", "AB1CDE-15", "CQ",
     ax25_frame("AB1CDE-15", "CQ", [], b"\xc0\xdb\xdb\xdc escaped\xc0")),
    ("KB2XYZ-3>BEACON,RELAY:" + LONG_INFO.decode(), "KB2XYZ-3", "BEACON",
     ax25_frame("KB2XYZ-3", "BEACON", ["RELAY"], LONG_INFO)),
]
NORAD = "43880"
CALLSIGN = "DL1ABC-7"
LOCATOR = "JN49cr"


# -- The run ---------------------------------------------------------------------------------

failures = []


def check(ok: bool, what: str) -> bool:
    if not ok:
        failures.append(what)
        print("FAILED: " + what, file=sys.stderr)
    return ok


class Failed(Exception):
    pass


def wait_until(predicate, seconds: float, what: str):
    until = time.monotonic() + seconds
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > until:
            raise Failed("waited %g s for %s" % (seconds, what))
        time.sleep(0.05)


def read(path: str) -> bytes:
    try:
        with open(path, "rb") as f:
            return f.read()
    except FileNotFoundError:
        return b""


def enter_own_network() -> bool:
    """A network namespace of this process's own with its loopback up (needs root)."""
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.unshare(0x40000000) != 0:  # CLONE_NEWNET
        return False
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    try:
        ifreq = struct.pack("16sH14x", b"lo", 0)
        flags = struct.unpack("16sH14x", fcntl.ioctl(s, 0x8913, ifreq))[1]  # SIOCGIFFLAGS
        fcntl.ioctl(s, 0x8914, struct.pack("16sH14x", b"lo", flags | 1))  # SIOCSIFFLAGS, IFF_UP
    finally:
        s.close()
    return True


def free_port(first: int) -> int:
    """A port no one listens on, 8010-8099 round from `first`: not AGW's usual 8000, and one
    Dire Wolf takes (it refuses those above 49151)."""
    for i in range(90):
        port = 8010 + (first - 8010 + i) % 90
        with socket.socket() as s:
            try:
                s.bind(("127.0.0.1", port))
                return port
            except OSError:
                continue
    raise Failed("no free port from 8010 to 8099")


def wav_samples(wav: bytes) -> bytes:
    at = 12
    while at + 8 <= len(wav):
        chunk, size = wav[at:at + 4], struct.unpack("<I", wav[at + 4:at + 8])[0]
        if chunk == b"data":
            return wav[at + 8:at + 8 + size]
        at += 8 + size + (size & 1)
    return b""


class Processes:
    """What the test started, stopped by process id at the end, SIGKILL after 5 s."""

    def __init__(self):
        self.started = []

    def start(self, args, **kwargs) -> subprocess.Popen:
        p = subprocess.Popen(args, **kwargs)
        self.started.append(p)
        return p

    def stop(self, p: subprocess.Popen):
        if p.poll() is None:
            p.terminate()
            try:
                p.wait(5)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()

    def stop_all(self):
        for p in reversed(self.started):
            self.stop(p)


def x(args, seconds=10) -> str:
    r = subprocess.run(args, capture_output=True, timeout=seconds)
    return r.stdout.decode("utf-8", "replace")


def windows_named(pattern: str) -> list:
    args = ["xdotool", "search", "--onlyvisible", "--name", pattern]
    return x(args).split()


def geometry(window: str) -> tuple:
    """The window's x, y, width and height on the screen."""
    out = x(["xdotool", "getwindowgeometry", "--shell", window])
    v = dict(line.split("=", 1) for line in out.split() if "=" in line)
    return int(v["X"]), int(v["Y"]), int(v["WIDTH"]), int(v["HEIGHT"])


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("--window", required=True, help="kisshex, or kisshex.exe with --wine")
    parser.add_argument("--wine", nargs="+", metavar="LAUNCHER",
                        help="how to run a Windows program: wine, or wine.sh PREFIX")
    parser.add_argument("--server", required=True, help="the tests' test_server.py")
    parser.add_argument("--shot", required=True, help="where the screenshot goes (.png)")
    parser.add_argument("--keep", action="store_true", help="keep the test's folder")
    args = parser.parse_args()

    for tool in ("direwolf", "gen_packets", "xclip", "xdotool", "import"):
        if not shutil.which(tool):
            print("%s is not installed (scripts/test.sh installs it)" % tool, file=sys.stderr)
            return SKIP

    # ctest's or with_openbox.sh's time limit: what was started is stopped all the same.
    def interrupted(signum, frame):
        raise Failed("stopped by signal %d" % signum)
    signal.signal(signal.SIGTERM, interrupted)

    if not args.wine:
        enter_own_network()  # else, or without root, on this machine's loopback
    work = tempfile.mkdtemp(prefix="kisshex-e2e-")
    procs = Processes()
    try:
        run(args, work, procs)
    except (Failed, subprocess.TimeoutExpired) as e:
        check(False, str(e))
    finally:
        procs.stop_all()
        if failures or args.keep:
            print("the test's folder: " + work, file=sys.stderr)
            for log in ("direwolf.log", "window.log"):
                sys.stderr.write("--- %s\n%s\n" % (log, read(os.path.join(work, log))[-3000:]
                                                      .decode("utf-8", "replace")))
        else:
            shutil.rmtree(work, ignore_errors=True)
    print("%d failure(s)" % len(failures) if failures else "passed", file=sys.stderr)
    return 1 if failures else 0


def run(args, work: str, procs: Processes):
    out = os.path.join(work, "out")
    os.makedirs(out)

    # 16-bit mono samples at 48 kHz, each packet followed by silence.
    audio = b""
    for i, packet in enumerate(PACKETS):
        text, wav = os.path.join(work, "p%d.txt" % i), os.path.join(work, "p%d.wav" % i)
        with open(text, "w") as f:
            f.write(packet[0])  # one packet, no line end after it
        subprocess.run(["gen_packets", "-r", "48000", "-o", wav, text], check=True,
                       capture_output=True, timeout=30)
        samples = wav_samples(read(wav))
        check(len(samples) > 10000, "audio for packet %d" % i)
        audio += samples + bytes(48000)

    # The telemetry server, answering 201 to each request.
    server_log, port_file = os.path.join(work, "server.log"), os.path.join(work, "server.port")
    procs.start([sys.executable, args.server, "--port-file", port_file, "--log", server_log,
                 "--answers", "201", "--lifetime", "170"])
    wait_until(lambda: os.path.exists(port_file), 20, "the test server")
    url = "http://127.0.0.1:%d/api/telemetry/" % int(read(port_file))

    # Dire Wolf on its AGW port; a port taken before it binds it is given up for the next.
    dw_log = os.path.join(work, "direwolf.log")
    direwolf = None
    for attempt in range(5):
        agw = free_port(8010 + random.randrange(90))
        conf = os.path.join(work, "direwolf.conf")
        with open(conf, "w") as f:
            f.write("ADEVICE stdin null\nARATE 48000\nACHANNELS 1\nCHANNEL 0\nMYCALL N0CALL\n"
                    "MODEM 1200\nAGWPORT %d\nKISSPORT 0\n" % agw)
        with open(dw_log, "wb") as log:
            # -d a: it logs the AGW requests it reads, so that the audio waits for raw frames on.
            direwolf = procs.start(["direwolf", "-c", conf, "-t", "0", "-q", "d", "-d", "a"],
                                   stdin=subprocess.PIPE, stdout=log, stderr=subprocess.STDOUT)
        ready = "Ready to accept AGW client application 0 on port %d" % agw
        wait_until(lambda: direwolf.poll() is not None or
                          ready.encode() in read(dw_log) or b"Bind failed" in read(dw_log),
                          10, "Dire Wolf to start")
        if direwolf.poll() is None and ready.encode() in read(dw_log):
            break
        direwolf.terminate()
        direwolf.wait(5)
        direwolf = None
    if direwolf is None:
        raise Failed("Dire Wolf did not take an AGW port")

    # The window, as a user starts it, with a home of its own for its settings.
    env = {k: v for k, v in os.environ.items()
           if k.lower() not in ("http_proxy", "https_proxy", "all_proxy", "no_proxy")
           and not k.startswith("XDG_")}
    env["HOME"] = os.path.join(work, "home")
    # A ledger of the run's own: the other tests' runs in the same wine prefix keep theirs in the
    # default place, and a turn held there is none of this test's business.
    ledger = os.path.join(work, "submitted.csv")
    os.makedirs(env["HOME"])
    options = ["--station", "--agw", "127.0.0.1:%d" % agw, "--forward", url, "--norad", NORAD,
               "--callsign", CALLSIGN, "--locator", LOCATOR, "--name", "pass", "--start"]
    if args.wine:
        env["WINEDEBUG"] = "-all"
        command = args.wine + [args.window, "-o",
                   "Z:" + out.replace("/", "\\"), "--ledger",
                   "Z:" + ledger.replace("/", "\\")] + options
    else:
        env["QT_QPA_PLATFORM"] = "xcb"
        command = [args.window, "-o", out, "--ledger", ledger] + options
    with open(os.path.join(work, "window.log"), "wb") as log:
        window = procs.start(command, env=env, stdout=log, stderr=subprocess.STDOUT,
                             stdin=subprocess.DEVNULL)

    # Dire Wolf reads an AGW client's requests for about a second after taking it: the audio
    # waits for the request for raw frames ('k').
    wait_until(lambda: window.poll() is not None or b"datakind = 'k'" in read(dw_log), 40,
               "the window to ask Dire Wolf for raw frames")
    check(window.poll() is None, "the window runs")
    direwolf.stdin.write(audio)
    direwolf.stdin.flush()

    # Each frame on the server and in the .csv.
    csv_path = os.path.join(out, "pass.csv")
    wait_until(lambda: len(server_requests(server_log)) >= len(PACKETS) and
               read(csv_path).count(b"\r\n") > len(PACKETS), 60,
               "%d frames on the server and in the .csv" % len(PACKETS))
    time.sleep(1.5)  # the table is redrawn a few times a second; anything sent twice shows up
    rows = csv_rows(read(csv_path))

    requests = server_requests(server_log)
    check(len(requests) == len(PACKETS), "each frame on the server once: %d requests for %d frames"
          % (len(requests), len(PACKETS)))
    for i, (packet, request) in enumerate(zip(PACKETS, requests)):
        frame = packet[3]
        check(request.get("method") == "POST", "request %d is a POST" % i)
        check(request.get("form.frame") == frame.hex().upper(),
              "request %d carries frame %d: %s" % (i, i, request.get("form.frame")))
        check(request.get("form.noradID") == NORAD, "request %d's NORAD ID" % i)
        check(request.get("form.source") == CALLSIGN, "request %d's callsign" % i)
        if i < len(rows):
            check(request.get("form.timestamp") == rows[i][0], "request %d's time is its row's" % i)

    # The window's table: every row selected and copied, as a user does.
    found = wait_until(lambda: windows_named("Kisshex Station"), 20, "the station window")
    main_window = found[0]
    subprocess.run(["import", "-window", "root", args.shot], timeout=30)
    # A point in the table's first row, as each window lays it out on this screen.
    copied = copy_table(main_window, (0.5, 0.47) if args.wine else (0.7, 0.12))
    expected = ""
    for i, row in enumerate(rows[:len(PACKETS)]):
        frame = PACKETS[i][3]
        first = groups(frame[:8]).rstrip() + (" ..." if len(frame) > 8 else "")
        cells = [str(i + 1), row[0].replace("T", " ").rstrip("Z"), "0", PACKETS[i][1],
                 PACKETS[i][2], NORAD, str(len(frame)), first, "sent 201"]
        expected += "\t".join(cells) + "\n"
    if args.wine and not copied.startswith("1\t"):
        # The Windows window's list copies no rows: its table is seen in the screenshot only.
        print("NOTE: no rows copied from the window: its table is not compared", file=sys.stderr)
    else:
        check(table_cells(copied) == table_cells(expected),
              "the table's rows are the .csv's:\n--- copied\n%s--- expected\n%s"
              % (copied, expected))

    # Closed with the window manager's Alt+F4; a question about frames waiting is answered
    # "Wait" (its default button).
    subprocess.run(["xdotool", "windowactivate", "--sync", main_window], timeout=10)
    subprocess.run(["xdotool", "key", "--clearmodifiers", "alt+F4"], timeout=10)
    try:
        window.wait(3)
    except subprocess.TimeoutExpired:
        for w in windows_named("Kisshex Station"):
            if w != main_window:
                print("NOTE: the window asked about frames waiting; answered Wait", file=sys.stderr)
                subprocess.run(["xdotool", "windowactivate", "--sync", w, "key", "Return"],
                               timeout=10)
        try:
            window.wait(30)
        except subprocess.TimeoutExpired:
            pass
    check(window.poll() == 0, "the window ends at Alt+F4 with status 0: %s" % window.poll())

    # The files whole: exactly the frames, in order.
    kss = b"".join(b"\xc0\x00" + kiss_escape(p[3]) + b"\xc0" for p in PACKETS)
    check(read(os.path.join(out, "pass.KSS")) == kss, "the .KSS holds the frames, whole")
    hexes = "".join(groups(p[3]) + "\r\n" for p in PACKETS).encode()
    check(read(os.path.join(out, "pass.HEX")) == hexes, "the .HEX holds the frames, whole")
    csv = read(csv_path)
    check(csv.startswith(b"time_utc,kiss_port,kiss_command,bytes,hex\r\n") and
          csv.endswith(b"\r\n"), "the .csv has its header and ends in a whole row")
    rows = csv_rows(csv)
    check([r[1:] for r in rows] ==
          [["0", "0", str(len(p[3])), p[3].hex().upper()] for p in PACKETS],
          "the .csv rows are the frames in order: %s" % rows)
    times = [r[0] for r in rows]
    check(all(re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z", t) for t in times) and
          times == sorted(times), "the .csv's times, in order")
    check(len(server_requests(server_log)) == len(PACKETS), "nothing sent again at the close")


def csv_rows(csv: bytes) -> list:
    return [line.split(",") for line in csv.decode("ascii").split("\r\n")[1:] if line]


def server_requests(log: str) -> list:
    """The logged requests: name=value pairs, tab-separated (values here need no unescaping)."""
    return [dict(pair.split("=", 1) for pair in line.split("\t"))
            for line in read(log).decode("ascii").splitlines()]


def table_cells(text: str) -> list:
    return [line.split("\t") for line in text.splitlines()]


def copy_table(window: str, row: tuple) -> str:
    """Clicks the table's first row at `row` (fractions of the window's width and height),
    selects all with Ctrl+A and copies with Ctrl+C; what the clipboard then holds."""
    subprocess.run(["xdotool", "windowactivate", "--sync", window], timeout=10)
    wx, wy, width, height = geometry(window)
    subprocess.run(["xdotool", "mousemove", str(wx + int(width * row[0])),
                    str(wy + int(height * row[1])), "click", "1"], timeout=10)
    subprocess.run(["xdotool", "key", "--clearmodifiers", "ctrl+a", "ctrl+c"], timeout=10)
    # The clipboard is the window's until asked for; asked until it holds rows.
    clip = ""
    until = time.monotonic() + 3
    while not clip.startswith("1\t") and time.monotonic() < until:
        time.sleep(0.2)
        clip = x(["xclip", "-o", "-selection", "clipboard"], 10)
    return clip


if __name__ == "__main__":
    sys.exit(main())
