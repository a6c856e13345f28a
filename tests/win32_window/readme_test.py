#!/usr/bin/env python3
"""readme_test.py SETUP_EXE ZIP MAKE_INPUTS_EXE: the README for Windows and the example .bat
files, run under wine as a station's operator runs them, in the wine prefix with_wine.sh makes.

- README.txt, as installed, is plain text for Notepad: CR LF, ASCII, no tabs, lines of at most
  78 characters, none of Markdown's marks.
- Its commands, the lines indented by four spaces (with the lines a final ^ continues), are
  typed in order into one cmd that starts in the user's folder, as they stand but for the
  servers: each telemetry URL is a server of the test's own on 127.0.0.1 (the same path, a
  port it picks), each --agw or --connect address a Dire Wolf's port on 127.0.0.1, and the
  COM port of --serial is linked in the prefix to Dire Wolf's pseudo-terminal. A capture is
  stopped with Ctrl+C once its frames are in. Each command must end with status 0 (but see the
  server that is down below), conversions must write the models' .HEX files, and the
  uninstall must leave the ledger.
- Each .bat file of examples\\ is run by cmd as a copy holding the test's addresses in its set
  lines: from the desktop (finding the installed kisshex-cli), from the installed examples
  folder and from the zip's (each finding the kisshex-cli above it), stopped by Ctrl+C or by the
  seconds it is given. Its window waits for a key only when kisshex-cli failed and nobody told
  it not to.

Dire Wolf (Debian's direwolf) decodes audio that its gen_packets made from packets chosen here.
Every frame must be recorded to the three files as the models say, and reach each server that
is up exactly once, with the time of its .csv row. The last server of a serial set-up is down
during its pass (nothing listens on its port), which then ends with status 1; the command
that sends what is left must then give it that pass's frames, once. The ledger at its default
place must list every frame a server took, once.

Everything waits a bounded time; everything started is stopped by its process id. Exits 77
when Dire Wolf, gen_packets or unshare are missing, or without root (Dire Wolf's pseudo-terminal
gets a /tmp of its own, where no other test's link is).
"""
import http.server
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse
import zipfile

SKIP = 77
COLUMNS = 78


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def within(seconds, probe, interval=0.1):
    """probe()'s first true value within `seconds`, or None."""
    end = time.monotonic() + seconds
    while True:
        value = probe()
        if value or time.monotonic() > end:
            return value or None
        time.sleep(interval)


# ---------------------------------------------------------------------------------------------
# Plain models of what Dire Wolf hands over and kisshex-cli records.

def address(text, top_bit, last):
    """An AX.25 address: six characters shifted left one bit and the SSID byte."""
    call, _, ssid = text.partition("-")
    shifted = bytes(ord(c) << 1 for c in call.ljust(6))
    return shifted + bytes([(0x80 if top_bit else 0) | 0x60 | int(ssid or 0) << 1 | int(last)])


def ax25(source, destination, digipeaters, info):
    """The UI frame a packet in monitor format stands for, as a KISS TNC passes it on (no flags,
    no FCS): Dire Wolf sets the destination's and the source's top bits, and clears a
    digipeater's (not yet repeated)."""
    frame = address(destination, True, False) + address(source, True, not digipeaters)
    for i, digipeater in enumerate(digipeaters):
        frame += address(digipeater, False, i == len(digipeaters) - 1)
    return frame + b"\x03\xf0" + info


PACKETS = [
    ("N0CALL>APRS:>kisshex on Windows", ax25("N0CALL", "APRS", [], b">kisshex on Windows")),
    ("N0CALL-7>APZ123,WIDE1-1:!4237.14N/07120.83W#telemetry 42",
     ax25("N0CALL-7", "APZ123", ["WIDE1-1"], b"!4237.14N/07120.83W#telemetry 42")),
    # The bytes KISS escapes: the .KSS holds the escapes, the .HEX and the servers the bytes.
    ("AB1CDE-15>CQ:<0xc0><0xdb> escaped<0xdc>",
     ax25("AB1CDE-15", "CQ", [], b"\xc0\xdb escaped\xdc")),
]
FRAMES = [frame for _, frame in PACKETS]


def kiss_escape(data):
    return data.replace(b"\xdb", b"\xdb\xdd").replace(b"\xc0", b"\xdb\xdc")


def kss_model(frames):
    return b"".join(b"\xc0\x00" + kiss_escape(f) + b"\xc0" for f in frames)


def hex_model(frames):
    return b"".join("".join("%02X " % b for b in f).encode() + b"\r\n" for f in frames)


# ---------------------------------------------------------------------------------------------
# The README's text and commands.

def plain_text_faults(data):
    """What keeps the README from reading well in Notepad, line by line."""
    faults = []
    if not data.endswith(b"\r\n"):
        faults.append("it does not end in CR LF")
    for number, line in enumerate(data.split(b"\r\n")[:-1], 1):
        if b"\n" in line or b"\r" in line:
            faults.append("line %d: a line end that is not CR LF" % number)
        elif any(b > 0x7E or (b < 0x20) for b in line):
            faults.append("line %d: a byte that is not printable ASCII" % number)
        elif len(line) > COLUMNS:
            faults.append("line %d: %d characters" % (number, len(line)))
        elif re.match(rb"\s*(#|```|\*\*|> )|.*\]\(", line):
            faults.append("line %d: Markdown: %s" % (number, line.decode()))
    return faults


def readme_commands(text):
    """The commands of the README: each line indented by exactly four spaces, with the lines
    that a ^ at the end of a line continues, as cmd reads them."""
    commands = []
    lines = text.split("\r\n")
    i = 0
    while i < len(lines):
        if re.match(r"    \S", lines[i]):
            command = [lines[i]]
            while command[-1].endswith("^") and i + 1 < len(lines):
                i += 1
                command.append(lines[i])
            commands.append(command)
        i += 1
    return commands


def option(text, name):
    found = re.search(r"%s\s+(\S+)" % re.escape(name), text)
    return found.group(1) if found else None


def kind_of(text):
    for name in ("--agw", "--connect", "--serial", "--submit"):
        if name in text:
            return name
    return "kisshex-cli" if re.search(r"\bkisshex-cli\b", text) else "other"


URL = re.compile(r"https?://[^\s\"^]+")


# ---------------------------------------------------------------------------------------------
# The test's peers: telemetry servers and Dire Wolf.

class Telemetry:
    """A SiDS server on 127.0.0.1 that takes every POST with 201 and keeps its form. Unlike the
    submission tests' test_server.py it can be down (nothing listening on its port) and up
    again on the same port, which is what makes the same URL a server that was down."""

    def __init__(self, path):
        self.path = path
        self.requests = []
        self.lock = threading.Lock()
        self.server = None
        self.port = 0
        self.up()

    def url(self):
        return "http://127.0.0.1:%d%s" % (self.port, self.path)

    def up(self):
        owner = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"
            disable_nagle_algorithm = True

            def do_POST(self):
                body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
                form = dict(urllib.parse.parse_qsl(body.decode("latin-1"),
                                                   keep_blank_values=True))
                with owner.lock:
                    owner.requests.append((self.path, form))
                self.send_response(201)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", "2")
                self.end_headers()
                self.wfile.write(b"{}")

            def log_message(self, *unused):
                pass

        http.server.ThreadingHTTPServer.allow_reuse_address = True
        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", self.port), Handler)
        self.server.daemon_threads = True
        self.port = self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def down(self):
        if self.server:
            self.server.shutdown()
            self.server.server_close()
            self.server = None

    def taken(self):
        with self.lock:
            return list(self.requests)


class DireWolf:
    """Dire Wolf decoding audio from a pipe, its log in a file; stopped by its process id."""

    def __init__(self, command, log):
        self.log_path = log
        with open(log, "wb") as out:
            self.process = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=out,
                                            stderr=subprocess.STDOUT, start_new_session=True)

    def log(self):
        with open(self.log_path, "rb") as f:
            return f.read().decode("latin-1")

    def wait_for(self, texts, seconds):
        """The first of `texts` its log holds within `seconds`, "ended" when it ends first."""
        def probe():
            log = self.log()
            found = next((t for t in texts if t in log), None)
            return found or (self.process.poll() is not None and "ended")
        return within(seconds, probe)

    def feed(self, samples):
        writer = threading.Thread(target=self._write, args=(samples,), daemon=True)
        writer.start()
        writer.join(30)
        check(not writer.is_alive(), "Dire Wolf does not take its audio:\n" + self.log())

    def _write(self, samples):
        try:
            self.process.stdin.write(samples)
            self.process.stdin.flush()
        except OSError:
            pass

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(5)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        try:
            self.process.stdin.close()
        except OSError:
            pass


# ---------------------------------------------------------------------------------------------
# cmd under wine.

def run(command, timeout=60):
    """What a program printed. Into a file, not a pipe: the services a wine program starts
    would keep a pipe open after it ends."""
    with tempfile.TemporaryFile() as out:
        subprocess.run(command, stdin=subprocess.DEVNULL, stdout=out,
                       stderr=subprocess.DEVNULL, timeout=timeout, check=True)
        out.seek(0)
        return out.read().decode("utf-8", "replace").replace("\r", "").strip()


def wine_variable(text):
    return run(["wine", "cmd", "/c", "echo", text])


def unix_path(path):
    return run(["winepath", "-u", path])


def windows_path(path):
    return run(["winepath", "-w", path])


def alive(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def session_processes(group):
    """The processes of a process group: (process id, command line)."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                stat = f.read()
            with open("/proc/%s/cmdline" % entry, "rb") as f:
                command = f.read().replace(b"\0", b" ").decode("utf-8", "replace").strip()
        except OSError:
            continue
        if int(stat[stat.rindex(")") + 2:].split()[2]) == group:
            found.append((int(entry), command))
    return found


class Cmd:
    """cmd.exe under wine in a process group of its own, reading its commands (or a .bat
    file's keys) from a file, as typed, its console output going to a file."""

    def __init__(self, args, cwd, keys, log):
        self.log_path = log
        with open(keys, "rb") as stdin, open(log, "wb") as out:
            self.process = subprocess.Popen(["wine", "cmd", *args], cwd=cwd, stdin=stdin,
                                            stdout=out, stderr=subprocess.STDOUT,
                                            start_new_session=True)
        self.seen = set()

    def output(self):
        with open(self.log_path, "rb") as f:
            return f.read().decode("utf-8", "replace").replace("\r", "")

    def next_kisshex_cli(self, seconds):
        """The next kisshex-cli.exe that this cmd starts: (process id, command line); None
        when cmd ends first."""
        def new():
            if self.process.poll() is not None:
                return "ended"
            for pid, command in session_processes(self.process.pid):
                # Wine shows the command line cmd gave, the program as typed.
                if re.match(r'"?([^" ]*\\)?kisshex-cli(\.exe)?[" ]', command, re.I) and \
                        pid not in self.seen:
                    self.seen.add(pid)
                    return pid, command
            return None
        found = within(seconds, new)
        return None if found == "ended" else found

    def wait(self, seconds):
        try:
            return self.process.wait(seconds)
        except subprocess.TimeoutExpired:
            return None

    def stop(self):
        for pid, _ in session_processes(self.process.pid):
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        self.wait(10)


# ---------------------------------------------------------------------------------------------

class Station:
    """The telemetry servers the test puts in place of the URLs written, the Dire Wolves it
    starts, and what kisshex-cli recorded and sent."""

    def __init__(self, work, audio):
        self.work = work
        self.audio = audio
        self.servers = {}          # the URL as written: the test's server
        self.left = {}             # server: [(timestamp, hex)] it did not take
        self.runs = 0
        self.folders = set()       # where the captures went
        self.started = 0.0         # when the capture under way started

    def server(self, url):
        if url not in self.servers:
            self.servers[url] = Telemetry(urllib.parse.urlsplit(url).path or "/")
            self.left[self.servers[url]] = []
        return self.servers[url]

    def replace_urls(self, text):
        return URL.sub(lambda m: self.server(m.group(0)).url(), text)

    def direwolf(self, kind):
        """A Dire Wolf serving `kind` (--agw, --connect or --serial), ready for its client: it,
        and its port or pseudo-terminal."""
        self.runs += 1
        base = os.path.join(self.work, "direwolf%d" % self.runs)
        config = base + ".conf"
        for attempt in range(5):
            # Below 49152, which Dire Wolf refuses, away from the usual 8000 and 8001.
            port = str(random.randrange(8010, 8100))
            ports = {"--agw": "AGWPORT %s\nKISSPORT 0\n" % port,
                     "--connect": "AGWPORT 0\nKISSPORT %s\n" % port,
                     "--serial": "AGWPORT 0\nKISSPORT 0\n"}[kind]
            with open(config, "w") as f:
                f.write("ADEVICE stdin null\nARATE 48000\nACHANNELS 1\nCHANNEL 0\n"
                        "MYCALL N0CALL\nMODEM 1200\n" + ports)
            if kind == "--serial":
                # Its link /tmp/kisstnc goes to a /tmp of its own, where no other test's is.
                script = ('conf=$(cat "$1") && mount -t tmpfs kisshex-test /tmp && '
                          'printf "%s\\n" "$conf" >/tmp/direwolf.conf && '
                          'exec "$2" -p -c /tmp/direwolf.conf -t 0 -q d')
                command = ["unshare", "--mount", "--propagation", "private", "sh", "-c", script,
                           "sh", config, shutil.which("direwolf")]
                ready = ["Virtual KISS TNC is available on "]
            else:
                command = ["direwolf", "-c", config, "-t", "0", "-q", "d"]
                ready = ["Ready to accept %s client application 0 on port %s" %
                         ("AGW" if kind == "--agw" else "KISS TCP", port)]
            tnc = DireWolf(command, base + ".log")
            answer = tnc.wait_for(ready + ["Bind failed"], 20)
            if answer in ready:
                if kind != "--serial":
                    return tnc, port
                log = tnc.log()
                at = log.index(ready[0]) + len(ready[0])
                return tnc, log[at:log.index("\n", at)].strip()
            tnc.stop()
            check(answer == "Bind failed", "Dire Wolf did not start:\n" + tnc.log())
        raise Failure("Dire Wolf found no free port")

    def link_com_port(self, name, device):
        link = os.path.join(os.environ["WINEPREFIX"], "dosdevices", name.lower())
        if os.path.lexists(link):
            os.remove(link)
        os.symlink(device, link)

    def record(self, cmd, kind, tnc, output_from, expected_cli=None):
        """The process id of the kisshex-cli that cmd starts next (the program `expected_cli`,
        when given), once it is Dire Wolf's client: what cmd printed from `output_from` on
        says so, or for KISS TCP Dire Wolf's log."""
        started = cmd.next_kisshex_cli(60)
        check(started, "cmd started no kisshex-cli:\n" + cmd.output())
        pid, command = started
        self.started = time.monotonic()
        if expected_cli:
            check(command.lower().startswith(expected_cli.lower()),
                  "the .bat file ran %s, not %s" % (command, expected_cli))
        def ready():
            if kind == "--connect":
                attached = "Attached to KISS TCP client application" in tnc.log()
            else:
                text = "raw frames on" if kind == "--agw" else " baud"
                attached = text in cmd.output()[output_from:]
            return attached or (not alive(pid) and "ended")
        check(within(30, ready) is True,
              "kisshex-cli did not become Dire Wolf's client:\n%s\n%s" % (cmd.output(), tnc.log()))
        return pid

    def interrupt(self, pid):
        """Ctrl+C, a second or more after the capture started: one that starts after it then
        gets a name of its own (the UTC second it starts in)."""
        time.sleep(max(0.0, self.started + 1.2 - time.monotonic()))
        os.kill(pid, signal.SIGINT)

    def expect_pass(self, before, output, up, down, norad, callsign):
        """The frames of the pass whose status line is in `output`: in the three files as the
        models say, at each server that is up once, in order, with their .csv times; left for
        each that is down (`down`: what each had taken when the pass ended)."""
        saved = re.findall(r"HEX file saved:\s+(.+?\.HEX)\s{2,}(\d+) lines", output)
        check(len(saved) == 1, "no one status line of a capture in:\n" + output)
        base = unix_path(saved[0][0])[:-len(".HEX")]
        self.folders.add(os.path.dirname(base))
        for extension, model in ((".KSS", kss_model(FRAMES)), (".HEX", hex_model(FRAMES))):
            with open(base + extension, "rb") as f:
                check(f.read() == model, "%s%s is not the model's" % (base, extension))
        with open(base + ".csv", "rb") as f:
            lines = f.read().decode().split("\r\n")
        check(lines[0] == "time_utc,kiss_port,kiss_command,bytes,hex" and lines[-1] == "",
              "%s.csv: %s" % (base, lines))
        rows = [line.split(",") for line in lines[1:-1]]
        check(len(rows) == len(FRAMES) and
              all(re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z", row[0]) and
                  row[1:] == ["0", "0", str(len(f)), f.hex().upper()]
                  for row, f in zip(rows, FRAMES)),
              "%s.csv holds %s" % (base, rows))
        sent = [(row[0], row[4]) for row in rows]
        for server in up:
            got = [(form.get("timestamp"), form.get("frame"), form.get("noradID"),
                    form.get("source"), path) for path, form in server.taken()[before[server]:]]
            check(got == [(t, h, norad, callsign, server.path) for t, h in sent],
                  "%s got %s for the pass of %s" % (server.url(), got, sent))
        for server, taken in down.items():
            check(taken == before[server], server.url() + " was down")
            self.left[server] += sent

    def expect_left_sent(self, before):
        """Each server got what it had not taken, once, and nothing else."""
        for server in self.servers.values():
            got = sorted((form.get("timestamp"), form.get("frame"))
                         for _, form in server.taken()[before[server]:])
            check(got == sorted(self.left[server]),
                  "%s got %s, and had not taken %s" % (server.url(), got, self.left[server]))
            self.left[server] = []

    def counts(self):
        return {server: len(server.taken()) for server in self.servers.values()}


def expect_conversions(output, documents):
    """Each .HEX file a conversion saved is the one the models make of its input."""
    saved = re.findall(r"HEX file saved:\s+(.+?\.HEX)\s{2,}\d+ lines", output)
    check(saved, "no .HEX file was saved:\n" + output)
    for path in saved:
        name = os.path.basename(path.replace("\\", "/"))
        with open(unix_path(path), "rb") as got, \
                open(os.path.join(documents, name[:-4] + ".expected.HEX"), "rb") as model:
            check(got.read() == model.read(), path + " is not the model's")


def audio_of(packets, work):
    """16-bit mono samples at 48 kHz, each packet followed by half a second of silence."""
    samples = b""
    for i, (monitor, _) in enumerate(packets):
        text, wav = os.path.join(work, "p%d.txt" % i), os.path.join(work, "p%d.wav" % i)
        with open(text, "w") as f:
            f.write(monitor)
        run(["gen_packets", "-r", "48000", "-o", wav, text])
        with open(wav, "rb") as f:
            data = f.read()
        at = data.index(b"data", 12)
        size = int.from_bytes(data[at + 4:at + 8], "little")
        samples += data[at + 8:at + 8 + size] + bytes(48000)
    return samples


def own_user_folders(profile):
    """Wine links the user's Desktop, Documents and the like to the Linux home: the test's
    prefix gets folders of its own, so that nothing is left in the home of whoever runs it."""
    for name in os.listdir(profile):
        path = os.path.join(profile, name)
        if os.path.islink(path):
            os.remove(path)
            os.mkdir(path)


def install(setup):
    run(["wine", setup, "/S"], timeout=120)


class Context:
    """The test's wine prefix with kisshex installed, its processes and its peers."""

    def __init__(self, work, setup, zip_file):
        self.work, self.setup, self.zip_file = work, setup, zip_file
        self.station = Station(work, audio_of(PACKETS, work))
        self.peers, self.sessions = [], []
        self.profile = unix_path(wine_variable("%USERPROFILE%"))
        check(os.path.realpath(self.profile).startswith(os.path.realpath(os.environ["WINEPREFIX"])),
              "the user's folder is outside the wine prefix: " + self.profile)
        own_user_folders(self.profile)
        self.documents = os.path.join(self.profile, "Documents")
        self.desktop = os.path.join(self.profile, "Desktop")
        self.program_dir = wine_variable(r"%LOCALAPPDATA%\Programs\kisshex")
        self.installed = unix_path(self.program_dir)
        self.ledger = unix_path(wine_variable(r"%LOCALAPPDATA%\kisshex\submitted.csv"))

    def cmd(self, args, cwd, keys, log):
        self.sessions.append(Cmd(args, cwd, keys, os.path.join(self.work, log)))
        return self.sessions[-1]

    def direwolf(self, kind):
        tnc, where = self.station.direwolf(kind)
        self.peers.append(tnc)
        return tnc, where

    def stop(self):
        for cmd in self.sessions:
            cmd.stop()
        for tnc in self.peers:
            tnc.stop()
        for server in self.station.servers.values():
            server.down()


def readme_commands_typed(c):
    """The README's commands typed, in order, into one cmd in the user's folder, the Kisshex
    folder put on its PATH by the README's own line."""
    station = c.station
    with open(os.path.join(c.installed, "README.txt"), "rb") as f:
        readme = f.read()
    faults = plain_text_faults(readme)
    check(not faults, "README.txt does not read well in Notepad:\n" + "\n".join(faults))
    commands = readme_commands(readme.decode())
    kinds = [kind_of(" ".join(command)) for command in commands]
    for kind in ("--agw", "--connect", "--serial", "--submit", "kisshex-cli"):
        check(kind in kinds, "README.txt has no command with " + kind)

    tncs = {}
    typed = []
    for i, (command, kind) in enumerate(zip(commands, kinds)):
        text = station.replace_urls("\r\n".join(command))
        if kind in ("--agw", "--connect", "--serial"):
            tncs[i], where = c.direwolf(kind)
            if kind == "--serial":
                station.link_com_port(option(text, "--serial"), where)
            else:
                text = re.sub(r"(%s)\s+\S+" % kind, r"\g<1> 127.0.0.1:" + where, text)
        # Each command's status alone: "(call )" sets it to 0 for those that set none.
        typed.append("(call )\r\n" + text +
                     "\r\necho kisshex-readme-done %d %%ERRORLEVEL%%\r\n" % i)
    keys = os.path.join(c.work, "typed.txt")
    with open(keys, "w", newline="") as f:
        f.write("".join(typed) + "exit\r\n")
    cmd = c.cmd([], c.profile, keys, "readme.log")

    # The commands are typed ahead: the next one starts as soon as one ends, before the test sees
    # that it has. What a server got is a command's since the counts taken when the last command
    # that sends ended: a capture's then (its servers that were down come up only after), a
    # --submit's then (a capture after it sends nothing until the test plays its audio); the
    # commands between them send nothing and take no counts.
    output_from = 0
    before = station.counts()
    for i, (command, kind) in enumerate(zip(commands, kinds)):
        text = " ".join(command)
        urls = URL.findall(text)
        down = []
        if kind in ("--agw", "--connect", "--serial"):
            pid = station.record(cmd, kind, tncs[i], output_from)
            if kind == "--serial":
                down = [station.server(urls[-1])]
                down[0].down()
            up = [station.server(u) for u in urls if station.server(u) not in down]
            tncs[i].feed(station.audio)
            check(within(60, lambda: all(len(s.taken()) - before[s] >= len(FRAMES)
                                         for s in up)),
                  "the servers did not get the frames:\n" + cmd.output())
            station.interrupt(pid)
        marker = "kisshex-readme-done %d " % i
        check(within(120, lambda: marker in cmd.output()),
              "cmd did not finish: " + text + "\n" + cmd.output())
        # What a server that was down took is counted before it is up again: the next command,
        # typed already, may send to it at once.
        taken_while_down = {server: len(server.taken()) for server in down}
        after = station.counts()
        for server in down:
            server.up()
        output = cmd.output()
        end = output.index(marker)
        status = output[end + len(marker):].split("\n")[0].strip()
        piece = output[output_from:end]
        output_from = end + len(marker)
        check(status == ("1" if down else "0"),
              "README: %s\nended with status %s:\n%s" % (text, status, piece))
        if kind in ("--agw", "--connect", "--serial"):
            tncs[i].stop()
            station.expect_pass(before, piece, up, taken_while_down, option(text, "--norad"),
                                option(text, "--callsign"))
        elif kind == "--submit":
            station.expect_left_sent(before)
        elif kind == "kisshex-cli":
            expect_conversions(piece, c.documents)
        if kind in ("--agw", "--connect", "--serial", "--submit"):
            before = after
    check(cmd.wait(30) is not None, "cmd did not end:\n" + cmd.output())
    check(within(60, lambda: not os.path.exists(c.installed)),
          "README: the uninstall left " + c.installed)
    check(os.path.exists(c.ledger), "README: the uninstall took the ledger")


def bat_copy(source, changes, name):
    """A .bat file with other values in its set lines."""
    for variable, value in changes.items():
        line = 'set "%s=%s"\r' % (variable, value)
        source, found = re.subn(r'^set "%s=.*"\r$' % variable, lambda _: line, source,
                                flags=re.M)
        check(found == 1, "%s: %d lines set %s" % (name, found, variable))
    return source


def bat_files_run(c):
    """Each .bat file of examples\\ run by cmd, as a double click or Task Scheduler runs it,
    from a copy with the test's addresses."""
    station = c.station
    zipped = os.path.join(c.work, "zip")
    with zipfile.ZipFile(c.zip_file) as z:
        z.extractall(zipped)
    zip_dir = os.path.join(zipped, os.listdir(zipped)[0])
    key = os.path.join(c.work, "key.txt")
    with open(key, "wb") as f:
        f.write(b"\r\n")
    # Which .bat, where its copy goes, the folder of the kisshex-cli it must find, what it is
    # given, and whether its last server is down.
    runs = [
        ("capture-agw.bat", c.desktop, c.program_dir, [], False),
        ("capture-kiss-tcp.bat", os.path.join(zip_dir, "examples"), windows_path(zip_dir),
         ["25"], False),
        ("capture-serial.bat", os.path.join(c.installed, "examples"), c.program_dir, [], True),
        ("send-what-is-left.bat", c.desktop, c.program_dir, [], False),
    ]
    for n, (name, where, cli_dir, given, server_down) in enumerate(runs):
        with open(os.path.join(c.installed, "examples", name), newline="") as f:
            source = f.read()
        values = dict(re.findall(r'^set "(\w+)=(.*)"\r$', source, re.M))
        kind = kind_of("".join(line for line in source.splitlines(True)
                               if not line.startswith("REM")))
        urls = [values[v] for v in ("SERVER1", "SERVER2") if values.get(v)]
        changes = {v: station.server(values[v]).url() for v in ("SERVER1", "SERVER2")
                   if values.get(v)}
        tnc = None
        if kind in ("--agw", "--connect", "--serial"):
            tnc, port = c.direwolf(kind)
            if kind == "--serial":
                station.link_com_port(values["PORT"], port)
            else:
                changes["TNC"] = "127.0.0.1:" + port
        path = os.path.join(where, "test-" + name)
        with open(path, "w", newline="") as f:
            f.write(bat_copy(source, changes, name))

        before = station.counts()
        down = [station.server(urls[-1])] if server_down else []
        for server in down:
            server.down()
        up = [station.server(u) for u in urls if station.server(u) not in down]
        cmd = c.cmd(["/c", windows_path(path), *given], c.work, key, "bat%d.log" % n)
        if tnc:
            pid = station.record(cmd, kind, tnc, 0, cli_dir + "\\kisshex-cli.exe")
            tnc.feed(station.audio)
            check(within(60, lambda: all(len(s.taken()) - before[s] >= len(FRAMES)
                                         for s in up)),
                  "%s: the servers did not get the frames:\n%s" % (name, cmd.output()))
            if not given:
                station.interrupt(pid)
        status = cmd.wait(90)
        output = cmd.output()
        check(status == (1 if down else 0),
              "%s ended with status %s:\n%s" % (name, status, output))
        check(("Press any key" in output) == bool(down),
              "%s: the window %s for a key:\n%s" %
              (name, "does not wait" if down else "waits", output))
        if tnc:
            tnc.stop()
            taken_while_down = {server: len(server.taken()) for server in down}
            for server in down:
                server.up()
            station.expect_pass(before, output, up, taken_while_down, values["NORAD"],
                                values["CALLSIGN"])
        else:
            station.expect_left_sent(before)

    # With nothing to send the window waits for a key, unless told not to.
    empty = os.path.join(c.work, "empty")
    os.makedirs(empty)
    with open(os.path.join(c.installed, "examples", "send-what-is-left.bat"), newline="") as f:
        source = f.read()
    path = os.path.join(c.desktop, "test-empty.bat")
    with open(path, "w", newline="") as f:
        f.write(bat_copy(source, {"FOLDER": windows_path(empty)}, "send-what-is-left.bat"))
    for given, waits in (([], True), (["/nopause"], False)):
        cmd = c.cmd(["/c", windows_path(path), *given], c.work, key, "empty%d.log" % len(given))
        status = cmd.wait(60)
        output = cmd.output()
        check(status == 1 and ("Press any key" in output) == waits,
              "send-what-is-left.bat %s with no frame logs: status %s:\n%s" %
              (" ".join(given), status, output))


def main():
    setup, zip_file, make_inputs = sys.argv[1:4]
    for program in ("direwolf", "gen_packets", "unshare"):
        if not shutil.which(program):
            print("readme_test: %s is not installed" % program, file=sys.stderr)
            return SKIP
    if os.geteuid() != 0:
        print("readme_test: Dire Wolf's own /tmp needs root", file=sys.stderr)
        return SKIP

    work = tempfile.mkdtemp(prefix="kisshex-readme-")
    # One wineserver for the whole test, rather than one started and ended around each
    # program: cmd and the programs start faster, and none meets a server on its way out.
    with open(os.path.join(work, "wineserver.log"), "wb") as log:
        wineserver = subprocess.Popen(["wineserver", "-f", "-p"], stdout=log,
                                      stderr=subprocess.STDOUT, start_new_session=True)
    c = None
    try:
        c = Context(work, setup, zip_file)
        install(setup)
        subprocess.run(["wine", make_inputs], cwd=c.documents, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, check=True, timeout=60)
        readme_commands_typed(c)
        # Installed again, and the folder of the captures gone, for the first capture to make.
        install(setup)
        for folder in c.station.folders:
            shutil.rmtree(folder)
        bat_files_run(c)

        # Each frame a server took is in the ledger once.
        with open(c.ledger) as f:
            lines = f.read().splitlines()[1:]
        sent = sorted(tuple(line.split(",")[:4]) for line in lines)
        taken = sorted((server.url(), form["noradID"], form["timestamp"], form["frame"])
                       for server in c.station.servers.values() for _, form in server.taken())
        check(sent == taken, "the ledger holds %s\nthe servers took %s" % (sent, taken))
        print("readme_test: ok")
        return 0
    except Failure as failure:
        print("readme_test: %s" % failure, file=sys.stderr)
        return 1
    finally:
        if c:
            c.stop()
        wineserver.terminate()
        try:
            wineserver.wait(10)
        except subprocess.TimeoutExpired:
            wineserver.kill()
            wineserver.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
