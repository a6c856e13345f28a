#!/usr/bin/env python3
"""A telemetry server for the submission tests: records every request and answers as told.

It listens on 127.0.0.1 on a port the system picks and writes that port to --port-file once it
listens. Each request is logged as one line of tab-separated name=value pairs (values escaped:
backslash, tab, CR, LF and bytes outside printable ASCII as \\xNN) before it is answered; its
client_port tells the connection it came on.
--answers is a comma-separated list used one request after the other, the last one repeating:
  a status code (201, 500, 302 with --location, ...), "norad" (201 for the --known-norad IDs,
  400 for any other), "silent" (never answers), "cut" (starts the status line, then closes),
  "cutbody" (201 whose body ends short of its Content-Length, then closes).
--location and --body take backslash escapes (\\x1B, \\n) for the bytes a hostile server sends;
--body replaces the body of every numbered answer.
--outage N,S answers 503 to every request from the N-th (from 0) on for S seconds.
The server ends itself after --lifetime seconds; the tests stop it sooner by its process id.
"""
import argparse
import codecs
import http.server
import os
import ssl
import sys
import threading
import time
import urllib.parse


def escape(value: bytes) -> str:
    out = []
    for b in value:
        if b == 0x5C:
            out.append("\\\\")
        elif b == 0x09:
            out.append("\\t")
        elif b == 0x0A:
            out.append("\\n")
        elif b == 0x0D:
            out.append("\\r")
        elif 0x20 <= b < 0x7F:
            out.append(chr(b))
        else:
            out.append("\\x%02X" % b)
    return "".join(out)


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--answers", default="201")
    parser.add_argument("--known-norad", default="")
    parser.add_argument("--location", default="")
    parser.add_argument("--body")
    parser.add_argument("--delay", type=float, default=0.0)
    parser.add_argument("--tls", nargs=2, metavar=("CERT", "KEY"))
    parser.add_argument("--outage", default="")
    parser.add_argument("--lifetime", type=float, default=120.0)
    args = parser.parse_args()

    answers = args.answers.split(",")
    outage_from, outage_seconds = (int(args.outage.split(",")[0]), float(args.outage.split(",")[1])) \
        if args.outage else (None, 0.0)
    outage_start = [None]
    # Header values go out as latin-1: each byte as it was given.
    location = codecs.escape_decode(args.location.encode())[0].decode("latin-1")
    fixed_body = None if args.body is None else codecs.escape_decode(args.body.encode())[0]
    known = set(filter(None, args.known_norad.split(",")))
    lock = threading.Lock()
    count = [0]
    log = open(args.log, "a", encoding="ascii")
    context = None
    if args.tls:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.tls[0], args.tls[1])

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"
        # The headers and the body go out in two writes; without this the body waits for the
        # client's delayed acknowledgement, 40 ms an answer.
        disable_nagle_algorithm = True

        def setup(self):
            if context is not None:
                self.request.settimeout(10)
                self.request = context.wrap_socket(self.request, server_side=True)
                self.request.settimeout(None)
            super().setup()

        def log_message(self, *unused):
            pass

        def answer(self, status: int, body: bytes, headers=()):
            self.send_response(status)
            for name, value in headers:
                self.send_header(name, value)
            self.send_header("Content-Type", "text/plain")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
            self.wfile.flush()

        def handle_any(self):
            length = int(self.headers.get("Content-Length", "0"))
            body = self.rfile.read(length) if length else b""
            with lock:
                n = count[0]
                count[0] += 1
            word = answers[min(n, len(answers) - 1)]
            if outage_from is not None and n >= outage_from:
                with lock:
                    if outage_start[0] is None:
                        outage_start[0] = time.time()
                    if time.time() < outage_start[0] + outage_seconds:
                        word = "503"
            fields = []
            try:
                fields = urllib.parse.parse_qsl(body.decode("ascii"), keep_blank_values=True,
                                                strict_parsing=True, encoding="latin-1")
            except (ValueError, UnicodeDecodeError):
                fields = [("unparsable", "")]
            status = word
            if word == "norad":
                ids = [v for k, v in fields if k == "noradID"]
                status = "201" if ids and ids[0] in known else "400"
            pairs = [("n", str(n)), ("method", self.command), ("target", self.path),
                     ("client_port", str(self.client_address[1]))]
            for name in ("Content-Type", "User-Agent", "Host", "Expect", "Authorization"):
                if name in self.headers:
                    pairs.append(("header." + name.lower(), self.headers[name]))
            pairs.append(("body", body.decode("latin-1")))
            pairs.append(("form", ",".join(k for k, _ in fields)))
            pairs += [("form." + k, v) for k, v in fields]
            pairs.append(("answer", status))
            pairs.append(("time", "%.3f" % time.time()))
            line = "\t".join(k + "=" + escape(v.encode("latin-1")) for k, v in pairs)
            with lock:
                log.write(line + "\n")
                log.flush()
            if args.delay:
                time.sleep(args.delay)
            if status == "silent":
                time.sleep(args.lifetime)
                return
            if status == "cut":
                self.wfile.write(b"HTTP/1.1 201 Cre")
                self.wfile.flush()
                self.close_connection = True
                return
            if status == "cutbody":
                self.send_response(201)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", "100")
                self.end_headers()
                self.wfile.write(b'{"id": 12')
                self.wfile.flush()
                self.close_connection = True
                return
            code = int(status)
            if code == 400 and word == "norad":
                self.answer(400, b'{"noradID": ["Unknown NORAD ID"]}')
            elif 300 <= code < 400:
                self.answer(code, b"moved" if fixed_body is None else fixed_body,
                            [("Location", location)])
            else:
                body = ("status %d\n" % code).encode() if fixed_body is None else fixed_body
                self.answer(code, body)

        do_POST = handle_any
        do_GET = handle_any

    class Server(http.server.ThreadingHTTPServer):
        daemon_threads = True

        def handle_error(self, request, client_address):
            pass  # a client that refuses our certificate, or goes away

    server = Server(("127.0.0.1", 0), Handler)
    port = server.server_address[1]
    tmp = args.port_file + ".tmp"
    with open(tmp, "w") as f:
        f.write("%d\n" % port)
    os.rename(tmp, args.port_file)
    threading.Timer(args.lifetime, lambda: os._exit(0)).start()
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
