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
a shared machine over the run falls on both sides alike. Two servers side by
side differ by more than the rules cost (which one started first), so the
run is split into sessions, each with both servers started afresh, and the
side started first swaps from one session to the next.
cpu: the CPU time each web server (its processes, PHP included) spent per
request over those runs, which other load on the machine disturbs far less
than it does the throughput.

Usage: bench/access_bench.py [--runs N] [--sessions N] [--requests N] [--static]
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


def session_cpu(sid):
    """CPU seconds used so far by the processes of the session `sid` (a web
    server started in a session of its own: its parent and its children,
    which run PHP too), with the children it has reaped."""
    ticks = 0
    for d in os.listdir("/proc"):
        if not d.isdigit():
            continue
        try:
            with open(f"/proc/{d}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        # After the name: state, ppid, pgrp, session, ... utime (14th of the
        # line, 12th here), stime, cutime, cstime.
        if int(fields[3]) != sid:
            continue
        ticks += int(fields[11]) + int(fields[12])
        if int(d) == sid:
            ticks += int(fields[13]) + int(fields[14])
    return ticks / os.sysconf("SC_CLK_TCK")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def second_conf(conf, dest, port, strip):
    """The configuration `conf` for a second web server on `port`, written to
    `dest`; without the access rules when `strip`."""
    with open(conf) as f:
        lines = f.readlines()
    if not any(l.startswith(RULE_PREFIXES) for l in lines):
        raise SystemExit("bench: the configuration holds no access rules to take out")
    own = f":{listen_port(conf)}"
    kept = []
    for line in lines:
        if not strip and line.startswith(RULE_PREFIXES + ("Require expr ",)):
            # The rules name the server's own port among its hosts.
            line = line.replace(own + "'", f":{port}'").replace(own + ")", f":{port})")
        if strip and line.startswith(RULE_PREFIXES):
            continue
        if strip and line.startswith("Require expr ") and "HTTP_HOST" in line:
            line = FLOOR_PMA_RULE
        elif line.startswith("Listen "):
            line = f"Listen 127.0.0.1:{port}\n"
        elif line.startswith("PidFile "):
            line = line.replace("httpd.pid", "httpd-second.pid")
        kept.append(line)
    with open(dest, "w") as f:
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

    def measure(self, saved, runs, requests, rules_first):
        """Both web servers side by side, on one database server: the one
        started first with the configuration as the launcher wrote it, the
        rules taken out of it for the floor when not `rules_first`. Adds to
        self.rps and self.cpu."""
        self.restore_config(saved)
        conf = os.path.join(self.work, "httpd.conf")
        second = os.path.join(self.work, "httpd-second.conf")
        if not rules_first:
            # The floor goes first: its configuration is httpd.conf.
            second_conf(conf, second, listen_port(conf), strip=True)
            os.replace(second, conf)
        db, web, port = self.start_servers_by_hand()
        sport = free_port()
        # The second server's from the launcher's own file, on a port of its own.
        second_conf(os.path.join(saved, "httpd.conf"), second, sport, strip=rules_first)
        bin_ = os.path.join(self.root, "bin")
        sweb = subprocess.Popen([self.apache, "-d", f"{bin_}/Apache", "-f", second,
                                 "-D", "FOREGROUND"], stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                env=dict(os.environ, PHPRC=self.work, PHP_INI_SCAN_DIR=""),
                                start_new_session=True)
        # (port, session) of each side.
        side = {True: (port, web.pid), False: (sport, sweb.pid)}
        if not rules_first:
            side = {True: side[False], False: side[True]}
        try:
            for p, _ in side.values():
                wait(lambda: page_connected(p), what="the page with its database")
                ab(p, 50)  # PHP's children and the database's caches warm
            session = {True: 0.0, False: 0.0}
            for i in range(runs):
                for with_rules in ((True, False) if i % 2 == 0 else (False, True)):
                    p, sid = side[with_rules]
                    before = session_cpu(sid)
                    self.rps[with_rules].append(ab(p, requests))
                    used = session_cpu(sid) - before
                    self.cpu[with_rules] += used
                    session[with_rules] += used
            self.session_cpu_ratios.append(session[True] / session[False])
        finally:
            sweb.send_signal(signal.SIGTERM)
            sweb.wait()
            self.stop_servers_by_hand(db, web)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--runs", type=int, default=40)
    ap.add_argument("--requests", type=int, default=500)
    ap.add_argument("--sessions", type=int, default=4)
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

        p.rps = {True: [], False: []}
        p.cpu = {True: 0.0, False: 0.0}
        p.session_cpu_ratios = []
        # Two servers started side by side differ by more than the rules do
        # (which started first, where their children landed), so each
        # session starts them afresh and the sides swap from one session
        # to the next.
        for k in range(args.sessions):
            p.measure(saved, args.runs // args.sessions, args.requests, rules_first=k % 2 == 0)
        rules, floor = p.rps[True], p.rps[False]
        count = len(rules) * args.requests
        cpu = {k: v / count for k, v in p.cpu.items()}

        med = statistics.median
        print(f"runs: {len(rules)} of each in {args.sessions} sessions, alternating on two servers "
              f"side by side; medians; ab -n {args.requests} -c 10 "
              f"{PATH}")
        print(f"page   rules {med(rules):8.1f} req/s  floor {med(floor):8.1f} req/s  "
              f"rules/floor {med(rules) / med(floor):.3f}  (limit: at least 0.97)")
        # Each pair ran back to back, so its ratio is the least disturbed
        # by what else the machine does meanwhile.
        pairs = [a / b for a, b in zip(rules, floor)]
        print(f"       median of the pairs' rules/floor {med(pairs):.3f}")
        # The web servers' own CPU time per request is far less disturbed by
        # other load on the machine than the throughput is.
        print(f"cpu    rules {cpu[True] * 1e6:8.1f} us/req  floor {cpu[False] * 1e6:8.1f} us/req  "
              f"rules/floor {cpu[True] / cpu[False]:.3f}  (web servers' CPU, PHP included)")
        print("       each session's rules/floor CPU: " +
              " ".join(f"{r:.3f}" for r in p.session_cpu_ratios))
        print("each run, rules/floor req/s: " + " ".join(
            f"{a:.0f}/{b:.0f}" for a, b in zip(rules, floor)))
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
