"""A station run by its command line for the status page's tests and benchmark: a scripted KISS
TCP server that plays the TNC, the submission tests' telemetry server (tests/submit/
test_server.py), kisshex-cli --station with a settings file of the run's own, and plain models
of what the capture's files and the server must then hold. Python's standard library only.

Everything listens on 127.0.0.1 on ports the system picks; everything started is stopped by its
process id (or its thread), and every wait has a limit.
"""
import os
import signal
import socket
import subprocess
import threading
import time
import urllib.error
import urllib.request


# -- Plain models -----------------------------------------------------------------------------

def ax25_address(call: str, ssid: int, last: bool) -> bytes:
    return bytes(ord(c) << 1 for c in call.ljust(6)) + bytes([0x60 | ssid << 1 | int(last)])


def satellite_frame(n: int, stamp: float = None) -> bytes:
    """An AX.25 UI frame from DP0ABC-2 to CQ that says its number (and, for the benchmark, when
    it was sent, in microseconds of the system clock). Nothing in it needs a KISS escape."""
    text = b"frame %d" % n if stamp is None else b"frame %d at %d" % (n, int(stamp * 1e6))
    return ax25_address("CQ", 0, False) + ax25_address("DP0ABC", 2, True) + b"\x03\xf0" + text


def kiss(frame: bytes) -> bytes:
    return b"\xc0\x00" + frame.replace(b"\xdb", b"\xdb\xdd").replace(b"\xc0", b"\xdb\xdc") + b"\xc0"


def number_of(frame: bytes) -> int:
    text = frame[16:].split(b" ")
    return int(text[1])


def csv_rows(path: str) -> list:
    """The rows of a frame log: (time, port, command, bytes, the frame), from what is whole."""
    rows = []
    try:
        with open(path, "rb") as f:
            data = f.read()
    except FileNotFoundError:
        return rows
    for line in data.split(b"\r\n")[1:]:
        parts = line.split(b",")
        if len(parts) == 5 and parts[4] and len(parts[4]) == 2 * int(parts[3]):
            rows.append((parts[0].decode(), int(parts[1]), int(parts[2]), int(parts[3]),
                         bytes.fromhex(parts[4].decode())))
    return rows


def free_port() -> int:
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(check, seconds: float, every: float = 0.05):
    deadline = time.monotonic() + seconds
    while True:
        got = check()
        if got or time.monotonic() > deadline:
            return got
        time.sleep(every)


# -- The TNC ----------------------------------------------------------------------------------

class KissTnc:
    """A KISS TCP server: the first connection is sent `count` frames, `rate` a second (all at
    once for 0), each stamped with its send time when `stamped`, after `after` seconds; then
    the connection is held until the client goes."""

    def __init__(self, count: int, rate: float, after: float = 0.5, stamped: bool = False):
        self.count, self.rate, self.after, self.stamped = count, rate, after, stamped
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(4)
        self.port = self.listener.getsockname()[1]
        self.sent = []  # the frames, as sent
        self.connections = 0
        self.done = threading.Event()
        self.stopping = threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        self.listener.settimeout(0.2)
        while not self.stopping.is_set():
            try:
                conn, _ = self.listener.accept()
            except socket.timeout:
                continue
            self.connections += 1
            if self.connections > 1:
                conn.close()
                continue
            conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            self.stopping.wait(self.after)
            start = time.monotonic()
            for n in range(self.count):
                if self.stopping.is_set():
                    break
                if self.rate:
                    delay = start + n / self.rate - time.monotonic()
                    if delay > 0:
                        time.sleep(delay)
                frame = satellite_frame(n, time.time() if self.stamped else None)
                try:
                    conn.sendall(kiss(frame))
                except OSError:
                    break
                self.sent.append(frame)
            self.done.set()
            while not self.stopping.wait(0.2):
                pass
            conn.close()

    def stop(self):
        self.stopping.set()
        self.thread.join(5)
        self.listener.close()


# -- The telemetry server ---------------------------------------------------------------------

class TelemetryServer:
    """tests/submit/test_server.py, answering 201; what it was sent, in order."""

    def __init__(self, script: str, folder: str, lifetime: float = 600):
        self.folder = folder
        port_file = os.path.join(folder, "port")
        self.log = os.path.join(folder, "requests.log")
        open(self.log, "w").close()
        self.process = subprocess.Popen(
            ["python3", script, "--port-file", port_file, "--log", self.log,
             "--lifetime", str(lifetime)], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if not wait_for(lambda: os.path.exists(port_file), 20):
            self.stop()
            raise RuntimeError("the telemetry server did not start")
        with open(port_file) as f:
            self.url = "http://127.0.0.1:%d/api/telemetry/" % int(f.read())

    def frames(self) -> list:
        """The frames it took, as bytes, in the order they came."""
        taken = []
        with open(self.log, encoding="ascii") as f:
            for line in f:
                fields = dict(p.split("=", 1) for p in line.rstrip("\n").split("\t"))
                if fields.get("answer") == "201" and "form.frame" in fields:
                    taken.append(bytes.fromhex(fields["form.frame"]))
        return taken

    def stop(self):
        self.process.kill()
        self.process.wait(5)


# -- The station ------------------------------------------------------------------------------

def settings_text(tnc_port: int, folder: str, url: str, ledger: str, http: str = "") -> str:
    text = ("[source]\nkind=kiss-tcp\naddress=127.0.0.1:%d\n"
            "[capture]\nfolder=%s\nname=pass\n"
            "[station]\ncallsign=DL1ABC-7\nlocator=JO31le\nnorad=43880\nledger=%s\ntimeout=5\n"
            "[servers]\nsize=1\n1\\url=%s\n1\\enabled=true\n") % (tnc_port, folder, ledger, url)
    if http:
        text += "[page]\nhttp=%s\n" % http
    return text


class Station:
    """kisshex-cli --station with a settings file written here, its output kept in files."""

    def __init__(self, cli: str, folder: str, settings: str, more=()):
        self.folder = folder
        self.settings = os.path.join(folder, "station.ini")
        with open(self.settings, "w") as f:
            f.write(settings)
        self.out_path = os.path.join(folder, "station.out")
        self.err_path = os.path.join(folder, "station.err")
        env = dict(os.environ, XDG_CONFIG_HOME=folder, XDG_DATA_HOME=folder, LC_ALL="C")
        with open(self.out_path, "wb") as out, open(self.err_path, "wb") as err:
            self.process = subprocess.Popen(
                [cli, "--station", "--settings", self.settings, *more], stdout=out, stderr=err,
                stdin=subprocess.DEVNULL, env=env, cwd=folder)

    def err(self) -> str:
        with open(self.err_path, encoding="utf-8", errors="replace") as f:
            return f.read()

    def stop(self, seconds: float = 30) -> int:
        """SIGTERM, as systemd stops the service; its exit status (killed when it hangs)."""
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
        try:
            return self.process.wait(seconds)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait(5)
            return -1

    def cpu_seconds(self) -> float:
        with open("/proc/%d/stat" % self.process.pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

    def rss_kib(self) -> int:
        with open("/proc/%d/status" % self.process.pid) as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
        return 0


def get(url: str, timeout: float = 5):
    """(status, headers, body) of a GET, 304 and errors included."""
    try:
        with urllib.request.urlopen(url, timeout=timeout) as r:
            return r.status, r.headers, r.read()
    except urllib.error.HTTPError as e:
        return e.code, e.headers, e.read()
