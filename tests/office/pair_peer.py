#!/usr/bin/env python3
"""A serving PC for the client's tests: it speaks the office's contract
(core/office_protocol.h) over HTTPS and nothing more. The pairing page and
API (one code, given on the command line), the device cookie, the 403 with
"X-Sitebox-Pair: required" for everything else without it, and a small site
for a paired device: a home page that prints itself once (the client's
silent printing) and reloads itself every few seconds (so that the test sees
the client meet a server that has gone), and /page.

  pair_peer.py ADDRESS PORT CERT KEY CODE TITLE STATE_DIR

It writes "ready" on standard output once it listens. Every request goes to
STATE_DIR/requests.log as "METHOD PATH STATUS paired|unpaired"; the device
keys it gave are in STATE_DIR/keys (one a line: the test removes a device by
emptying it). It ends on SIGTERM."""

import html
import json
import os
import secrets
import signal
import ssl
import sys
import threading
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

address, port, cert, key, code, title, state = sys.argv[1:8]
port = int(port)
cookie_name = "siteboxdevice%d" % port
keys_file = os.path.join(state, "keys")
log_file = os.path.join(state, "requests.log")
lock = threading.Lock()
printed = {"done": False}


def keys():
    try:
        with open(keys_file) as f:
            return {line.strip() for line in f if line.strip()}
    except FileNotFoundError:
        return set()


class Handler(BaseHTTPRequestHandler):
    # HTTP/1.0: a connection per request, as a peer that restarts would
    # leave the client anyway.
    protocol_version = "HTTP/1.0"

    def log_message(self, *args):
        pass

    def paired(self):
        jar = {}
        for part in self.headers.get("Cookie", "").split(";"):
            name, _, value = part.strip().partition("=")
            jar[name] = value
        return jar.get(cookie_name, "") in keys()

    def note(self, status):
        with lock, open(log_file, "a") as f:
            path = urllib.parse.urlsplit(self.path).path
            f.write("%s %s %d %s\n" % (self.command, path, status,
                                       "paired" if self.paired() else "unpaired"))

    def answer(self, status, body, kind="text/html; charset=utf-8", extra=()):
        data = body.encode()
        self.send_response(status)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(data)))
        for name, value in extra:
            self.send_header(name, value)
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(data)
        self.note(status)

    def pairing_page(self, status=200, extra=()):
        self.answer(status, "<!DOCTYPE html><title>Pair</title><form method=post "
                    "action=/.sitebox-pair/><input name=code><input name=name></form>",
                    extra=extra)

    def do_HEAD(self):
        self.do_GET()

    def do_GET(self):
        path = urllib.parse.urlsplit(self.path).path
        if path == "/.sitebox-pair/":
            self.pairing_page()
            return
        if not self.paired():
            self.pairing_page(403, [("X-Sitebox-Pair", "required")])
            return
        if path == "/":
            # The first home page prints itself; every one reloads after a
            # while.
            with lock:
                first = not printed["done"]
                printed["done"] = True
            script = "<script>window.onload=function(){window.print()}</script>" if first else ""
            self.answer(200, "<!DOCTYPE html><html><head><meta charset=utf-8>"
                        "<meta http-equiv=refresh content=4><title>%s</title>%s</head>"
                        "<body><h1>Office till</h1><p>Served by the office server</p>"
                        "<p><a href=/page target=_blank>page</a></p></body></html>"
                        % (html.escape(title), script))
            return
        if path == "/page":
            self.answer(200, "<!DOCTYPE html><title>Page</title><p>another page</p>")
            return
        self.answer(404, "not found")

    def do_POST(self):
        path = urllib.parse.urlsplit(self.path).path
        length = int(self.headers.get("Content-Length", "0") or 0)
        form = urllib.parse.parse_qs(self.rfile.read(min(length, 65536)).decode())
        if path != "/.sitebox-pair/api":
            self.pairing_page(403, [("X-Sitebox-Pair", "required")])
            return
        if form.get("code", [""])[0] != code:
            self.answer(403, json.dumps({"error": "wrong code"}), "application/json")
            return
        device = secrets.token_urlsafe(32)
        with lock, open(keys_file, "a") as f:
            f.write(device + "\n")
        name = form.get("name", ["device"])[0]
        self.answer(200, json.dumps({"id": "dev-%d" % len(keys()), "key": device, "name": name,
                                     "title": title}), "application/json")


server = ThreadingHTTPServer((address, port), Handler)
server.daemon_threads = True
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
server.socket = context.wrap_socket(server.socket, server_side=True)
signal.signal(signal.SIGTERM, lambda *_: threading.Thread(target=server.shutdown).start())
print("ready", flush=True)
server.serve_forever()
