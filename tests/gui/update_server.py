#!/usr/bin/env python3
"""The update tests' web server: HTTPS on a loopback port with the test's own
certificate, serving the files of one folder. Run as

    update_server.py ROOT CERT KEY

It prints its port on the first line of standard output, then serves until
it is ended. Every request's path goes to ROOT/requests.log, one a line, so
that a test can tell whether the product asked at all. Two path prefixes
change how a file is sent, as the faults the product must survive:
    /slow/NAME  in 64 KiB pieces with a pause after each, so that a test sees
                the progress move and can cancel in the middle
    /cut/NAME   with the whole length promised and half of it sent, then the
                connection closed
    /moved/NAME a redirect to http://example.com/NAME (plain http elsewhere)
    /here/NAME  a redirect to /NAME on this server
"""
import http.server
import os
import ssl
import sys
import time


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        root = self.server.root
        with open(os.path.join(root, "requests.log"), "a") as log:
            log.write(self.path + "\n")
        path = self.path.split("?", 1)[0]
        for prefix, target in (("/moved/", "http://example.com/"), ("/here/", "/")):
            if path.startswith(prefix):
                self.send_response(302)
                self.send_header("Location", target + path[len(prefix):])
                self.send_header("Content-Length", "0")
                self.send_header("Connection", "close")
                self.end_headers()
                return
        mode = ""
        for prefix in ("/slow/", "/cut/"):
            if path.startswith(prefix):
                mode = prefix.strip("/")
                path = "/" + path[len(prefix):]
        file = os.path.normpath(os.path.join(root, path.lstrip("/")))
        if not file.startswith(root + os.sep) or not os.path.isfile(file):
            body = b"missing"
            self.send_response(404)
            self.send_header("Content-Length", str(len(body)))
            self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.write(body)
            return
        with open(file, "rb") as f:
            data = f.read()
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(len(data)))
        self.send_header("Connection", "close")
        self.end_headers()
        try:
            if mode == "cut":
                self.wfile.write(data[: len(data) // 2])
                self.wfile.flush()
                self.close_connection = True
                return
            if mode == "slow":
                for i in range(0, len(data), 65536):
                    self.wfile.write(data[i : i + 65536])
                    self.wfile.flush()
                    time.sleep(0.2)
                return
            self.wfile.write(data)
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
            pass


def main():
    root, cert, key = os.path.realpath(sys.argv[1]), sys.argv[2], sys.argv[3]
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    server.root = root
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
