#!/usr/bin/env python3
"""Throughput of a PHP page through the web server's access rules (the host
check and the origin check), measured side by side with its floor in the
same run.

rules: the launcher's generated configuration as it is, both servers started
by hand.
floor: a second web server beside it on the same database server, from the
same configuration with the access rules taken out (and phpMyAdmin's folder
back to its client-address rule alone) on a port of its own.

page: `ab -n N -c 10` on /index.php (the demo's home page, which connects to
the database over 127.0.0.1 on every request), in requests per second. Both
web servers run side by side and are warmed with 50 requests each; then the
measurements alternate (rules, floor, floor, rules, ...), so that a drift of
a shared machine over the run falls on both sides alike.

Usage: bench/access_bench.py [--runs N] [--requests N] [--static]
       [--product DIR] [--exe PATH]
Without --product a product folder is made with tools/make-product. Needs ab
(apache2-utils). With the windows built in, the launcher (run once, for its
generated configuration) needs a display: run it through
tests/gui/with-desktop.
"""
import argparse
import os
import re
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile

from benchlib import (SRC, ProductFolder, http_ok, listen_port, make_product, pids_of,
                      wait)

RULE_PREFIXES = ("RewriteEngine ", "RewriteCond ", "RewriteRule ")
FLOOR_PMA_RULE = "Require expr \"-R '127.0.0.0/8' || -R '::1'\"\n"


PATH = "/index.php"


def ab(port, requests):
    out = subprocess.run(["ab", "-q", "-n", str(requests), "-c", "10",
                          f"http://127.0.0.1:{port}{PATH}"], check=True,
                         capture_output=True, text=True).stdout
    if "Non-2xx responses" in out or "Failed requests:        0" not in out:
        raise SystemExit("bench: the page failed:\n" + out)
    return float(re.search(r"Requests per second:\s+([\d.]+)", out).group(1))


def page_connected(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=5) as s:
            s.sendall(b"GET / HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n")
            data = b""
            while chunk := s.recv(65536):
                data += chunk
        return b"connected to MariaDB" in data
    except OSError:
        return False


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def floor_conf(conf, floor, port):
    """The configuration `conf` without the access rules, written to `floor`
    for a web server of its own on `port`."""
    with open(conf) as f:
        lines = f.readlines()
    kept = []
    for line in lines:
        if line.startswith(RULE_PREFIXES):
            continue
        if line.startswith("Require expr ") and "HTTP_HOST" in line:
            line = FLOOR_PMA_RULE
        elif line.startswith("Listen "):
            line = f"Listen 127.0.0.1:{port}\n"
        elif line.startswith("PidFile "):
            line = line.replace("httpd.pid", "httpd-floor.pid")
        kept.append(line)
    if sum(l.startswith(RULE_PREFIXES) for l in lines) == 0:
        raise SystemExit("bench: the configuration holds no access rules to take out")
    with open(floor, "w") as f:
        f.writelines(kept)


class Product(ProductFolder):
    def capture_config(self, saved):
        """One start of the launcher, for its generated configuration."""
        subprocess.Popen([self.exe], cwd="/", stdin=subprocess.DEVNULL).wait()
        conf = os.path.join(self.work, "httpd.conf")
        wait(lambda: listen_port(conf) and http_ok(listen_port(conf)), what="the launcher")
        self.keep_config(saved)
        wait(lambda: len(pids_of(self.exe)) == 1, what="the launcher's process")
        os.kill(pids_of(self.exe)[0], signal.SIGTERM)
        wait(lambda: not self.servers() and not os.path.exists(self.work) and not pids_of(self.exe),
             what="the launcher's end")

    def measure(self, saved, runs, requests):
        """Both web servers side by side; returns (rules, floor) req/s lists."""
        self.restore_config(saved)
        db, web, port = self.start_servers_by_hand()
        floor = os.path.join(self.work, "httpd-floor.conf")
        fport = free_port()
        floor_conf(os.path.join(self.work, "httpd.conf"), floor, fport)
        bin_ = os.path.join(self.root, "bin")
        fweb = subprocess.Popen([self.apache, "-d", f"{bin_}/Apache", "-f", floor,
                                 "-D", "FOREGROUND"], stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                env=dict(os.environ, PHPRC=self.work, PHP_INI_SCAN_DIR=""),
                                start_new_session=True)
        try:
            for p in (port, fport):
                wait(lambda: page_connected(p), what="the page with its database")
                ab(p, 50)  # PHP's children and the database's caches warm
            rules, floor_rps = [], []
            for i in range(runs):
                for with_rules in ((True, False) if i % 2 == 0 else (False, True)):
                    if with_rules:
                        rules.append(ab(port, requests))
                    else:
                        floor_rps.append(ab(fport, requests))
            return rules, floor_rps
        finally:
            fweb.send_signal(signal.SIGTERM)
            fweb.wait()
            self.stop_servers_by_hand(db, web)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--runs", type=int, default=20)
    ap.add_argument("--requests", type=int, default=500)
    ap.add_argument("--static", action="store_true",
                    help="measure a small static file that the benchmark adds to its product "
                         "instead: the rules' cost at its largest share of a request")
    ap.add_argument("--product")
    ap.add_argument("--exe", default=os.environ.get("SITEBOX_EXE", os.path.join(SRC, "build/sitebox")))
    args = ap.parse_args()
    global PATH
    if args.static:
        PATH = "/access-bench.txt"
    if shutil.which("ab") is None:
        raise SystemExit("bench: ab is missing (apache2-utils)")

    scratch = tempfile.mkdtemp(prefix="sitebox-bench-")
    try:
        root = args.product or make_product(args.exe, scratch)
        p = Product(root)
        if args.static:
            with open(os.path.join(p.root, "www", PATH.lstrip("/")), "w") as f:
                f.write("x" * 100)
        if p.servers() or pids_of(p.exe):
            raise SystemExit("bench: the product is already running")
        saved = os.path.join(scratch, "config")
        os.makedirs(saved)
        p.capture_config(saved)

        rules, floor = p.measure(saved, args.runs, args.requests)

        med = statistics.median
        print(f"runs: {args.runs} of each, alternating on two servers side by side; medians; ab -n {args.requests} -c 10 "
              f"{PATH}")
        print(f"page   rules {med(rules):8.1f} req/s  floor {med(floor):8.1f} req/s  "
              f"rules/floor {med(rules) / med(floor):.3f}  (limit: at least 0.97)")
        # Each pair ran back to back, so its ratio is the least disturbed
        # by what else the machine does meanwhile.
        pairs = [a / b for a, b in zip(rules, floor)]
        print(f"       median of the pairs' rules/floor {med(pairs):.3f}")
        print("each run, rules/floor req/s: " + " ".join(
            f"{a:.0f}/{b:.0f}" for a, b in zip(rules, floor)))
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
