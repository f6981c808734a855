#!/usr/bin/env python3
"""A web server whose answers the qhttp tests choose by path. Usage: http_peer.py PORT"""
import http.server
import sys
import threading


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self, code, body=b"", extra=()):
        self.send_response(code)
        for name, value in extra:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        self.route(b"")

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        self.route(self.rfile.read(length))

    def route(self, body):
        path = self.path
        if path == "/ok":
            self.answer(200, b"hello")
        elif path == "/big":
            self.answer(200, b"x" * 100000)
        elif path == "/moved":
            self.answer(302, b"moved", [("Location", "/ok")])
        elif path == "/nowhere":
            self.answer(302, b"no location")
        elif path == "/empty":
            self.answer(204)
        elif path == "/missing":
            self.answer(404, b"missing")
        elif path == "/refused":
            self.answer(403, b"refused")
        elif path == "/stall":
            threading.Event().wait()
        elif path == "/auth" and "Authorization" not in self.headers:
            self.answer(401, b"who?", [("WWW-Authenticate", 'Basic realm="x"')])
        elif path in ("/echo", "/auth"):
            text = "".join(f"{name}: {value}\n" for name, value in self.headers.items())
            self.answer(200, (self.command + "\n" + text + "\n").encode() + body)
        else:
            self.answer(500, b"unknown path")


server = http.server.ThreadingHTTPServer(("127.0.0.1", int(sys.argv[1])), Handler)
server.daemon_threads = True
server.serve_forever()
