#!/usr/bin/env python3
"""guide_commands.py ROOT BIN_DIR: the kisshex-cli commands of the README and the guides run as
written and succeed.

Taken from the ```sh blocks of README.md and docs/*.md: every command line (continuation lines
joined) that starts with kisshex-cli and needs neither a TNC nor a real server, i.e. conversions,
--help and --version, and --submit with --dry-run. Each runs with bash in a scratch folder that
is also $HOME, holding the files the guides name (pass.kss, dump.txt, pass.csv, the folders out
and passes), with BIN_DIR first on the PATH. A command must exit with 0; a conversion must leave
the .HEX file its input names, whose lines are checked against the frames the fixture holds.
"""
import os
import re
import shlex
import subprocess
import sys
import tempfile

LIVE = ("--connect", "--agw", "--serial", "--station")

# A capture of two data frames, one with both escapes, and the dump of the same two frames.
KSS = b"\xc0\x00A\xdb\xdcB\xdb\xddC\xc0\xc0\x00hello\xc0"
HEX_LINES = ["41 C0 42 DB 43 ", "68 65 6C 6C 6F "]
DUMP = b"header\r\n::1\r\n41 c0 42 db 43\r\n::2\r\n68 65 6c 6c 6f\r\n"


def ax25(source, destination, info):
    """An AX.25 UI frame's bytes: destination and source, each call shifted left one bit and
    padded to six, an SSID byte (the last address's lowest bit set), control 03, PID F0."""
    def address(call, last):
        return bytes(ord(c) << 1 for c in call.ljust(6)) + bytes([0x60 | (1 if last else 0)])
    return address(destination, False) + address(source, True) + b"\x03\xf0" + info


# A frame log of two frames: one from DP0ABC on port 0, one without an AX.25 header on port 1,
# so that NORAD rules by callsign and by port each find one.
CSV = (b"time_utc,kiss_port,kiss_command,bytes,hex\n"
       + b"2026-12-16T17:23:01.123Z,0,0,%d,%s\n" % (
           len(ax25("DP0ABC", "CQ", b"telemetry")), ax25("DP0ABC", "CQ", b"telemetry").hex().upper().encode())
       + b"2026-12-16T17:23:02.456Z,1,0,5,68656C6C6F\n")


def commands(root):
    files = [os.path.join(root, "README.md")]
    docs = os.path.join(root, "docs")
    files += sorted(os.path.join(docs, n) for n in os.listdir(docs) if n.endswith(".md"))
    for path in files:
        block, pending = None, ""
        for number, line in enumerate(open(path, encoding="utf-8"), 1):
            stripped = line.strip()
            if stripped.startswith("```"):
                block = stripped[3:].strip() if block is None else None
                pending = ""
                continue
            if block != "sh":
                continue
            text = pending + line.rstrip("\n")
            if text.rstrip().endswith("\\"):
                pending = text.rstrip()[:-1] + " "
                continue
            pending = ""
            if text.strip().startswith("kisshex-cli"):
                yield f"{os.path.relpath(path, root)}:{number}", text.strip()


def runnable(command):
    words = shlex.split(command, comments=True)
    if any(w.split("=")[0] in LIVE for w in words):
        return False
    return "--submit" not in words or "--dry-run" in words


def scratch(folder):
    for name, data in (("pass.kss", KSS), ("dump.txt", DUMP), ("pass.csv", CSV)):
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)
    for sub in ("out", "passes"):
        os.mkdir(os.path.join(folder, sub))
        for name, data in (("pass.kss", KSS), ("pass.csv", CSV)):
            with open(os.path.join(folder, sub, name), "wb") as f:
                f.write(data)


def main(root, bin_dir):
    faults, ran = [], 0
    for where, command in commands(root):
        if not runnable(command):
            continue
        with tempfile.TemporaryDirectory() as folder:
            scratch(folder)
            env = dict(os.environ, HOME=folder, PATH=bin_dir + os.pathsep + os.environ["PATH"])
            r = subprocess.run(["bash", "-c", command], cwd=folder, env=env, capture_output=True,
                               timeout=60)
            ran += 1
            if r.returncode != 0:
                faults.append(f"{where}: {command}\n  exit {r.returncode}: {r.stderr.decode()}")
                continue
            # Each input a conversion names: its .HEX beside it or in the -o folder.
            words = shlex.split(command, comments=True)
            if "--submit" in words or "--help" in words or "--version" in words:
                continue
            out = words[words.index("-o") + 1] if "-o" in words else "."
            for word in words[1:]:
                stem, ext = os.path.splitext(os.path.basename(word))
                if ext.lower() not in (".kss", ".txt"):
                    continue
                if "*" in word or "?" in word:
                    continue
                out_dir = folder + out[1:] if out == "~" or out.startswith("~/") else out
                hex_path = os.path.join(folder, out_dir, stem + ".HEX")
                want = "".join(line + "\r\n" for line in HEX_LINES).encode()
                got = open(hex_path, "rb").read() if os.path.exists(hex_path) else None
                if got != want:
                    faults.append(f"{where}: {command}\n  {hex_path}: {got!r}, not {want!r}")
    print("\n".join(faults) or f"{ran} commands ran as written")
    if ran == 0:
        faults.append("no command to run was found")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
