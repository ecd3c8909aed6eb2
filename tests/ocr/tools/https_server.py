#!/usr/bin/python3
"""A loopback HTTPS server for the model download tests.

    https_server.py CERT KEY ROOT PLAN LOG PORTFILE

Serves files of ROOT on 127.0.0.1 (a free port, written to PORTFILE). PLAN
is a JSON file read at every request: {"/name": ["step", ...],
"_generation": N}, one step per
request of that path in turn (the last repeats); LOG gets one line per
request, "METHOD PATH USER-AGENT". GET steps:
  ok            the file with its Content-Length
  nolength      the file without a length, the connection closed at its end
  short:N       the full length declared, N bytes sent, then closed
  declare:N     Content-Length N, nothing sent, closed
  zeros:N       N zero bytes with their length
  stall:N:S     the length declared, N bytes, then S seconds of silence
  status:C      the status C with no body
  wait:S        S seconds before the response
HEAD requests follow the steps of "HEAD /name" (default ok):
  ok            the file's Content-Length, as a plain server sends it
  raw:HEX       the header "Content-Length:" then a space and the bytes
                HEX spells, sent as they are
  none          no Content-Length at all
  status:C      the status C
"""

import json
import os
import ssl
import sys
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

cert, key, root, plan_path, log_path, port_file = sys.argv[1:]
counts = {}
generation = [None]


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    # As real servers do: without it a small answer right after the TLS 1.3
    # session tickets waits for the client's delayed ACK (40 ms).
    disable_nagle_algorithm = True

    def log_message(self, *args):
        pass

    def next_step(self, key):
        with open(log_path, "a") as log:
            log.write(f"{self.command} {self.path} {self.headers.get('User-Agent', '')}\n")
        with open(plan_path) as f:
            plan = json.load(f)
        # A new plan starts every path's count afresh.
        if plan.get("_generation") != generation[0]:
            generation[0] = plan.get("_generation")
            counts.clear()
        steps = plan.get(key, ["ok"])
        n = counts.get(key, 0)
        counts[key] = n + 1
        return steps[min(n, len(steps) - 1)].split(":")

    def do_HEAD(self):
        step = self.next_step("HEAD " + self.path)
        path = os.path.join(root, self.path.lstrip("/"))
        kind = step[0]
        if kind == "status":
            self.send_response(int(step[1]))
            self.end_headers()
            return
        if kind == "ok" and not os.path.isfile(path):
            self.send_response(404)
            self.end_headers()
            return
        self.send_response(200)
        if kind == "ok":
            self.send_header("Content-Length", str(os.path.getsize(path)))
        elif kind == "raw":
            # Past send_header, which would not pass every byte through.
            self._headers_buffer.append(b"Content-Length: " + bytes.fromhex(step[1]) + b"\r\n")
        self.end_headers()

    def do_GET(self):
        step = self.next_step(self.path)
        path = os.path.join(root, self.path.lstrip("/"))
        kind = step[0]
        if kind == "wait":
            time.sleep(float(step[1]))
            kind = "ok"
        if kind == "status":
            self.send_response(int(step[1]))
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if kind == "zeros":
            body = bytes(int(step[1]))
        elif kind == "declare":
            self.send_response(200)
            self.send_header("Content-Length", step[1])
            self.send_header("Connection", "close")
            self.end_headers()
            self.close_connection = True
            return
        else:
            try:
                with open(path, "rb") as f:
                    body = f.read()
            except OSError:
                self.send_response(404)
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
        self.send_response(200)
        if kind == "nolength":
            self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.write(body)
            self.close_connection = True
            return
        self.send_header("Content-Length", str(len(body)))
        if kind in ("short", "stall"):
            self.send_header("Connection", "close")
        self.end_headers()
        if kind == "short":
            self.wfile.write(body[: int(step[1])])
            self.wfile.flush()
            self.close_connection = True
            return
        if kind == "stall":
            self.wfile.write(body[: int(step[1])])
            self.wfile.flush()
            time.sleep(float(step[2]))
            self.close_connection = True
            return
        self.wfile.write(body)


server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
# Clients that hang up mid-answer are what the tests script.
server.handle_error = lambda request, address: None
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
server.socket = context.wrap_socket(server.socket, server_side=True)
with open(port_file + ".tmp", "w") as f:
    f.write(str(server.server_address[1]))
os.rename(port_file + ".tmp", port_file)
server.serve_forever()
