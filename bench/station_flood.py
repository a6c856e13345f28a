#!/usr/bin/env python3
"""station_flood.py: a station window (kisshex --station, or kisshex.exe under wine) capturing
from a KISS TCP TNC on 127.0.0.1 that this program plays, while it floods it with frames, in
a dry run to one server so that every row has its server's cell too. Run it on an X display of
its own, with time for the copy of a large table:

  KISSHEX_WM_TEST_SECONDS=420 tests/ui/with_openbox.sh bench/station_flood.py \
      --window build/app/kisshex
  KISSHEX_WM_TEST_SECONDS=420 tests/ui/with_openbox.sh bench/station_flood.py \
      --wine tests/win32/wine.sh /tmp/prefix --window build/windows/win32/kisshex.exe

  --rate N --seconds S (default 1000 frames a second for 60 s): a steady flood, after --idle
    seconds (default 10) connected with no frames. Prints the CPU of the window's processes
    flooded and idle (before and after the flood), the longest answer to a ping while flooded,
    the rows in NAME.csv (and which frames are missing) and in the table, the resident memory.
  --frames N --all-at-once: N frames as fast as the socket takes them, then the same counts and
    the memory with N rows.

The ping is the window manager's _NET_WM_PING sent to the window every 200 ms; both Qt and
wine answer it from the thread that runs the window's event loop, so the answer waits for
whatever keeps that loop busy, as keys and clicks would. The table's rows are what Ctrl+A,
Ctrl+C in the table put on the clipboard (xdotool, xclip), one line a row. CPU is utime+stime
from /proc of the processes whose first or second argument is the window program (wine's
loader runs it as its argument); under wine, the rest of the prefix (wineserver, services,
explorer...) is printed beside it, as the server also carries the window's messages. The
window's settings go to a configuration folder of the run's own.
"""

import argparse
import ctypes
import os
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

TICK = os.sysconf("SC_CLK_TCK")


def kiss_frame(n):
    """A KISS data frame on port 0: an AX.25 UI frame from N0CALL-7 to APRS with n in its
    text. Nothing in it needs a KISS escape."""

    def address(call, ssid, last):
        return bytes(ord(c) << 1 for c in call.ljust(6)) + bytes([0x60 | ssid << 1 | last])

    ax25 = address("APRS", 0, 0) + address("N0CALL", 7, 1) + b"\x03\xf0" + b"#%d flood" % n
    return b"\xc0\x00" + ax25 + b"\xc0"


def frame_number(hex_text):
    try:
        data = bytes.fromhex(hex_text)
    except ValueError:
        return None
    i = data.find(b"#")
    if i < 0:
        return None
    j = data.find(b" ", i)
    return int(data[i + 1 : j]) if j > i else None


# --- processes ------------------------------------------------------------------------------


def read(path, mode="rb"):
    try:
        with open(path, mode) as f:
            return f.read()
    except OSError:
        return None


def processes():
    for pid in os.listdir("/proc"):
        if pid.isdigit():
            yield int(pid)


def cpu_ticks(pid):
    stat = read("/proc/%d/stat" % pid, "r")
    if not stat:
        return 0
    fields = stat.rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])  # utime, stime


def rss_kib(pid):
    status = read("/proc/%d/status" % pid, "r") or ""
    for line in status.splitlines():
        if line.startswith("VmRSS:"):
            return int(line.split()[1])
    return 0


class Groups:
    """The window's processes, and under wine the rest of its prefix."""

    def __init__(self, program, prefix):
        self.program = os.path.basename(program).encode()
        self.prefix = prefix

    def window(self):
        found = []
        for pid in processes():
            if pid == os.getpid():
                continue
            argv = (read("/proc/%d/cmdline" % pid) or b"").split(b"\0")[:2]
            # wine's loader runs the program as its first argument
            if any(arg.replace(b"\\", b"/").rsplit(b"/", 1)[-1] == self.program for arg in argv):
                found.append(pid)
        return found

    def wine_rest(self):
        if not self.prefix:
            return []
        mine = set(self.window())
        want = b"WINEPREFIX=" + os.path.abspath(self.prefix).encode()
        found = []
        for pid in processes():
            env = read("/proc/%d/environ" % pid) or b""
            if pid not in mine and want in env.split(b"\0"):
                found.append(pid)
        return found

    def ticks(self):
        # Counted per process, so that one ending or starting between samples is not mistaken
        # for a jump.
        return {pid: cpu_ticks(pid) for pid in self.window()}, {
            pid: cpu_ticks(pid) for pid in self.wine_rest()
        }


def percent(before, after, seconds):
    used = sum(after[p] - before.get(p, 0) for p in after)
    return 100.0 * used / TICK / seconds


def names(pids):
    return ", ".join(
        "%s(%d)" % ((read("/proc/%d/comm" % p, "r") or "?").strip(), p) for p in sorted(pids)
    )


# --- X: the window, the ping, the clipboard -------------------------------------------------


class XEvent(ctypes.Union):
    _fields_ = [("pad", ctypes.c_long * 24)]


class XClientMessageEvent(ctypes.Structure):
    _fields_ = [
        ("type", ctypes.c_int),
        ("serial", ctypes.c_ulong),
        ("send_event", ctypes.c_int),
        ("display", ctypes.c_void_p),
        ("window", ctypes.c_ulong),
        ("message_type", ctypes.c_ulong),
        ("format", ctypes.c_int),
        ("data", ctypes.c_long * 5),
    ]


CLIENT_MESSAGE = 33
STRUCTURE_NOTIFY = 1 << 17
SUBSTRUCTURE_NOTIFY = 1 << 19
SUBSTRUCTURE_REDIRECT = 1 << 20


class Pinger:
    def __init__(self, window):
        x = ctypes.CDLL("libX11.so.6")
        x.XOpenDisplay.restype = ctypes.c_void_p
        x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x.XInternAtom.restype = ctypes.c_ulong
        x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        x.XDefaultRootWindow.restype = ctypes.c_ulong
        x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
        x.XSendEvent.argtypes = [
            ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
        x.XFlush.argtypes = [ctypes.c_void_p]
        x.XPending.argtypes = [ctypes.c_void_p]
        x.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
        x.XConnectionNumber.argtypes = [ctypes.c_void_p]
        self.x = x
        self.d = x.XOpenDisplay(None)
        self.root = x.XDefaultRootWindow(self.d)
        self.protocols = x.XInternAtom(self.d, b"WM_PROTOCOLS", 0)
        self.ping = x.XInternAtom(self.d, b"_NET_WM_PING", 0)
        self.window = window
        self.fd = x.XConnectionNumber(self.d)
        # Qt answers to the root with StructureNotify, wine with SubstructureNotify.
        x.XSelectInput(self.d, self.root, STRUCTURE_NOTIFY | SUBSTRUCTURE_NOTIFY)
        self.stamp = 1000
        self.sent = {}
        self.answers = []  # seconds from sending to the answer
        self.unanswered_since = None

    def send(self):
        self.stamp += 1
        ev = XEvent()
        cm = XClientMessageEvent.from_buffer(ev)
        cm.type = CLIENT_MESSAGE
        cm.window = self.window
        cm.message_type = self.protocols
        cm.format = 32
        cm.data[0] = self.ping
        cm.data[1] = self.stamp
        cm.data[2] = self.window
        self.x.XSendEvent(self.d, self.window, 0, 0, ctypes.byref(ev))
        self.x.XFlush(self.d)
        self.sent[self.stamp] = time.monotonic()

    def collect(self):
        ev = XEvent()
        while self.x.XPending(self.d):
            self.x.XNextEvent(self.d, ctypes.byref(ev))
            cm = XClientMessageEvent.from_buffer(ev)
            if cm.type == CLIENT_MESSAGE and cm.data[0] == self.ping:
                t = self.sent.pop(cm.data[1], None)
                if t is not None:
                    self.answers.append(time.monotonic() - t)

    def longest_wait(self):
        """The longest answer, counting pings still unanswered as waiting until now."""
        now = time.monotonic()
        waits = self.answers + [now - t for t in self.sent.values()]
        return max(waits) if waits else None


def xdotool(*args, timeout=30):
    r = subprocess.run(["xdotool", *args], capture_output=True, text=True, timeout=timeout)
    return r.stdout.strip()


def find_window(seconds):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        ids = xdotool("search", "--onlyvisible", "--name", "Kisshex Station").split()
        if ids:
            return int(ids[-1])
        time.sleep(0.2)
    return None


def table_rows(window, timeout, at):
    """Selects the table with a click in its part of the window, copies every row and counts
    the lines the clipboard gives."""
    xdotool("windowactivate", "--sync", str(window))
    geo = dict(
        line.split("=")
        for line in xdotool("getwindowgeometry", "--shell", str(window)).splitlines()
        if "=" in line
    )
    w, h = int(geo["WIDTH"]), int(geo["HEIGHT"])
    xdotool("mousemove", "--window", str(window), str(int(w * 0.65)), str(int(h * at)), "click", "1")
    time.sleep(0.3)
    subprocess.run(["xclip", "-selection", "clipboard", "-i"], input=b"", timeout=10)
    xdotool("key", "ctrl+a")
    time.sleep(0.3)
    xdotool("key", "ctrl+c")
    end = time.monotonic() + timeout
    text = b""
    while time.monotonic() < end:
        time.sleep(0.5)
        try:
            text = subprocess.run(
                ["xclip", "-o", "-selection", "clipboard"], capture_output=True, timeout=timeout
            ).stdout
        except subprocess.TimeoutExpired:
            continue
        if text:
            break
    lines = [l for l in text.split(b"\n") if l.strip()]
    return len(lines), (lines[0][:80] if lines else b""), (lines[-1][:80] if lines else b"")


def csv_check(path, sent):
    rows, seen = 0, set()
    try:
        with open(path) as f:
            next(f, None)
            for line in f:
                rows += 1
                n = frame_number(line.rstrip("\n").rsplit(",", 1)[-1])
                if n is not None:
                    seen.add(n)
    except OSError:
        pass
    missing = sent - len(seen & set(range(sent)))
    return rows, missing


# --- the TNC --------------------------------------------------------------------------------


class Tnc:
    def __init__(self):
        self.server = socket.socket()
        self.server.bind(("127.0.0.1", 0))
        self.server.listen(1)
        self.port = self.server.getsockname()[1]
        self.conn = None
        self.sent = 0

    def accept(self, seconds):
        self.server.settimeout(seconds)
        self.conn, _ = self.server.accept()
        # What the window sends (nothing, for KISS TCP) is read and dropped.
        threading.Thread(target=self._drain, daemon=True).start()

    def _drain(self):
        try:
            while self.conn.recv(65536):
                pass
        except OSError:
            pass

    def send(self, count):
        self.conn.sendall(b"".join(kiss_frame(self.sent + i) for i in range(count)))
        self.sent += count


# --- the run --------------------------------------------------------------------------------


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--window", required=True, help="the window program")
    ap.add_argument("--wine", nargs=2, metavar=("WINE_SH", "PREFIX"))
    ap.add_argument("--rate", type=int, default=1000)
    ap.add_argument("--seconds", type=float, default=60)
    ap.add_argument("--idle", type=float, default=10)
    ap.add_argument("--frames", type=int)
    ap.add_argument("--all-at-once", action="store_true")
    ap.add_argument("--settle", type=float, default=600,
                    help="at most this long for the .csv to hold every frame after sending")
    ap.add_argument("--table-at", type=float,
                    help="how far down the window the table is, 0 to 1, to click it (default: "
                    "0.3 for the Qt window, 0.62 for the Windows one)")
    ap.add_argument("-o", dest="dir", help="the capture folder (default: a new one in /tmp)")
    a = ap.parse_args()
    if a.table_at is None:
        a.table_at = 0.62 if a.wine else 0.3
    if a.frames and not a.all_at_once:
        ap.error("--frames goes with --all-at-once")

    folder = a.dir or tempfile.mkdtemp(prefix="flood.")
    tnc = Tnc()
    prog = [a.window]
    prefix = None
    if a.wine:
        prefix = a.wine[1]
        subprocess.run([a.wine[0], prefix], check=True)  # the prefix, made once
        prog = [a.wine[0], prefix, a.window]
    cmd = prog + [
        "--station", "--connect", "127.0.0.1:%d" % tnc.port, "-o", folder, "--name", "flood",
        "--forward", "http://127.0.0.1:9/sids", "--dry-run", "--norad", "43880",
        "--callsign", "DL1ABC", "--locator", "JO31le", "--start"]
    print("window:", " ".join(cmd), flush=True)
    groups = Groups(a.window, prefix)
    log = open(os.path.join(folder, "window.log"), "w")
    # The window keeps its settings under the configuration folder: one of the run's own.
    env = dict(os.environ, XDG_CONFIG_HOME=os.path.join(folder, "config"))
    proc = subprocess.Popen(cmd, stdout=log, stderr=subprocess.STDOUT, start_new_session=True,
                            env=env)
    status = 1
    try:
        status = run(a, tnc, proc, groups, folder)
    finally:
        stop(proc, a, prefix)
    return status


def run(a, tnc, proc, groups, folder):
    t0 = time.monotonic()
    tnc.accept(120)
    print("connected after %.1f s" % (time.monotonic() - t0), flush=True)
    window = find_window(60)
    if window is None:
        print("no window called Kisshex Station")
        return 1
    print("window id 0x%x; processes: %s; wine's: %s"
          % (window, names(groups.window()), names(groups.wine_rest())), flush=True)
    pinger = Pinger(window)
    csv = os.path.join(folder, "flood.csv")

    def idle(label):
        if a.idle <= 0:
            return
        w0, r0 = groups.ticks()
        t = time.monotonic()
        time.sleep(a.idle)
        s = time.monotonic() - t
        w1, r1 = groups.ticks()
        line = "idle (%s, %.0f s): window %.1f %% CPU" % (label, s, percent(w0, w1, s))
        if a.wine:
            line += ", wineserver and the prefix's other processes %.1f %%" % percent(r0, r1, s)
        print(line, flush=True)

    def memory(label):
        print("resident memory %s: window %s MiB%s" % (label,
            " + ".join("%.1f" % (rss_kib(p) / 1024) for p in groups.window()),
            "; wineserver and the prefix's others %.1f MiB"
            % (sum(rss_kib(p) for p in groups.wine_rest()) / 1024) if a.wine else ""), flush=True)

    time.sleep(2)  # the window settles after it connects
    if not a.all_at_once:
        idle("connected, no frames")

    w0, r0 = groups.ticks()
    t_start = time.monotonic()
    if a.all_at_once:
        left = a.frames
        while left:
            n = min(left, 10000)
            tnc.send(n)
            left -= n
        send_s = time.monotonic() - t_start
        print("sent %d frames in %.1f s" % (tnc.sent, send_s), flush=True)
    else:
        total = int(a.rate * a.seconds)
        next_ping = t_start
        while tnc.sent < total:
            now = time.monotonic()
            due = min(total, int((now - t_start) * a.rate)) - tnc.sent
            if due > 0:
                tnc.send(due)
            if now >= next_ping:
                pinger.send()
                next_ping += 0.2
            pinger.collect()
            time.sleep(0.005)
        send_s = time.monotonic() - t_start
        print("sent %d frames in %.1f s (%.0f a second)"
              % (tnc.sent, send_s, tnc.sent / send_s), flush=True)
        w1, r1 = groups.ticks()
        line = "flood: window %.1f %% CPU" % percent(w0, w1, send_s)
        if a.wine:
            line += ", wineserver and the prefix's other processes %.1f %%" % percent(r0, r1, send_s)
        print(line, flush=True)
        # Pings still out count as waiting until their answer comes.
        end = time.monotonic() + 5
        while pinger.sent and time.monotonic() < end:
            pinger.collect()
            time.sleep(0.01)
        longest = pinger.longest_wait()
        print("ping answers during the flood: %d of %d, longest %.0f ms"
              % (len(pinger.answers), len(pinger.answers) + len(pinger.sent),
                 1000 * (longest or 0)), flush=True)

    # Every frame in the .csv (the capture's own thread writes it).
    end = time.monotonic() + a.settle
    rows, missing = csv_check(csv, tnc.sent)
    while missing and time.monotonic() < end and proc.poll() is None:
        time.sleep(1)
        rows, missing = csv_check(csv, tnc.sent)
    print("NAME.csv: %d rows, %d of the frames sent missing, complete %.1f s after the start"
          % (rows, missing, time.monotonic() - t_start), flush=True)
    if a.all_at_once:
        w1, r1 = groups.ticks()
        s = time.monotonic() - t_start
        print("CPU from the first frame to the last row in the .csv (%.0f s): window %.1f %%%s"
              % (s, percent(w0, w1, s), ", wine's others %.1f %%" % percent(r0, r1, s)
                 if a.wine else ""), flush=True)
    time.sleep(2)
    memory("with every row, before the copy")

    t = time.monotonic()
    count, first, last = table_rows(window, 180 if a.all_at_once else 60, a.table_at)
    print("table: %d lines copied (%.1f s); first: %r; last: %r"
          % (count, time.monotonic() - t, first, last), flush=True)
    if not a.all_at_once:
        idle("connected, after the flood, %d rows" % rows)
    memory("at the end, after the copy (the copied text is the window's until it closes)")

    # Closing: nothing waits in a dry run, but a question is answered "leave".
    xdotool("windowactivate", "--sync", str(window))
    xdotool("key", "alt+F4")
    end = time.monotonic() + 20
    while proc.poll() is None and time.monotonic() < end:
        time.sleep(0.5)
        if time.monotonic() > end - 15 and proc.poll() is None:
            xdotool("key", "alt+l")
    print("window closed: %s" % ("exit status %d" % proc.returncode
                                 if proc.poll() is not None else "no, stopped"), flush=True)
    return 0 if proc.poll() == 0 else 1


def stop(proc, a, prefix):
    if proc.poll() is None:
        os.killpg(proc.pid, signal.SIGTERM)
        try:
            proc.wait(10)
        except subprocess.TimeoutExpired:
            os.killpg(proc.pid, signal.SIGKILL)
    if prefix:
        # The prefix's own server and the programs wine started in it, by their process ids.
        groups = Groups(a.window, prefix)
        for pid in groups.window() + groups.wine_rest():
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass


if __name__ == "__main__":
    sys.exit(main())
