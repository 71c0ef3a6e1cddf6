#!/usr/bin/env python3
"""Throughput of a PHP page through everything that keeps others out of the
product's servers, measured side by side with the product as it was before
any of it, in the same run.

product: the launcher's generated configuration as it is, both servers
started by hand as the launcher starts them: the web server with its host,
key and origin rules (ab presents the key's cookie, as the product's window
does) and both servers with the peer guard library loaded (the launcher's
environment for each), which checks the owner of every TCP caller of the
database and of the site's own requests.
floor: a second pair of servers beside it, from the same configuration with
the access rules taken out (and phpMyAdmin's folder back to its
client-address rule alone), without the peer guard, on ports of their own,
the database server on a copy of the product's data folder.

page: `ab -n N -c 10` on /index.php (the demo's home page, which connects to
the database over 127.0.0.1 on every request: a TCP connection the guard
checks), in requests per second. Both sides run side by side and are warmed
with 50 requests each; then the measurements alternate (product, floor,
floor, product, ...), so that a drift of a shared machine over the run falls
on both sides alike. Two sides started side by side differ by more than the
rules cost (which one started first), so the run is split into sessions, each
with the servers started afresh, and the side started first swaps from one
session to the next.
cpu: the CPU time each side spent per request over those runs (its web
server's processes, PHP included, and its database server), which other load
on the machine disturbs far less than it does the throughput.

Usage: bench/access_bench.py [--runs N] [--sessions N] [--requests N] [--static]
       [--product DIR] [--exe PATH] [--guard PATH]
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

from benchlib import (SRC, ProductFolder, http_ok, listen_port, make_product, pids_of,
                      proc_stats, run, scratch_dir, site_cookie, wait)

RULE_PREFIXES = ("RewriteEngine ", "RewriteCond ", "RewriteRule ")
FLOOR_PMA_RULE = "Require expr \"-R '127.0.0.0/8' || -R '::1'\"\n"
# The database keys of php.ini that name the server's port and socket.
PHP_DB_PORTS = ("mysql.default_port", "mysqli.default_port")
PHP_DB_SOCKETS = ("mysql.default_socket", "mysqli.default_socket", "pdo_mysql.default_socket")


PATH = "/index.php"


def ab(port, cookie, requests):
    cookies = ["-C", cookie] if cookie else []
    out = subprocess.run(["ab", "-q", "-n", str(requests), "-c", "10", *cookies,
                          f"http://127.0.0.1:{port}{PATH}"], check=True,
                         capture_output=True, text=True).stdout
    if "Non-2xx responses" in out or "Failed requests:        0" not in out:
        raise SystemExit("bench: the page failed:\n" + out)
    return float(re.search(r"Requests per second:\s+([\d.]+)", out).group(1))


def page_connected(port, cookie):
    extra = f"Cookie: {cookie}\r\n" if cookie else ""
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=5) as s:
            s.sendall(f"GET / HTTP/1.0\r\nHost: 127.0.0.1\r\n{extra}\r\n".encode())
            data = b""
            while chunk := s.recv(65536):
                data += chunk
        return b"connected to MariaDB" in data
    except OSError:
        return False


def session_cpu(sids):
    """CPU seconds used so far by the processes of the sessions `sids` (each
    server started in a session of its own: the web server's parent and its
    children, which run PHP too, and the database server), with the children
    they have reaped."""
    ticks = 0
    for pid, fields in proc_stats():
        if int(fields[3]) not in sids:
            continue
        ticks += int(fields[11]) + int(fields[12])
        if pid in sids:
            ticks += int(fields[13]) + int(fields[14])
    return ticks / os.sysconf("SC_CLK_TCK")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def set_keys(path, values):
    """`key=value` lines of the file at `path` given new values."""
    with open(path) as f:
        lines = f.readlines()
    out = []
    for line in lines:
        key = line.split("=", 1)[0].strip()
        if "=" in line and key in values:
            line = f"{key}={values[key]}\n"
        out.append(line)
    with open(path, "w") as f:
        f.writelines(out)


def floor_conf(conf, dest, port):
    """The configuration `conf` without the access rules for the floor's web
    server on `port`, written to `dest`."""
    with open(conf) as f:
        lines = f.readlines()
    if not any(l.startswith(RULE_PREFIXES) for l in lines):
        raise SystemExit("bench: the configuration holds no access rules to take out")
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
    with open(dest, "w") as f:
        f.writelines(kept)


def guard_environments(conf, library):
    """The peer guard's environment for the database and the web server, as
    the launcher gives it, for the web server of `conf`."""
    with open(conf) as f:
        own = re.search(r"^RewriteCond %\{REMOTE_ADDR\} !=([\d.]+)$", f.read(), re.M)
    if own is None:
        raise SystemExit("bench: the configuration lets no requests of the site's own through")
    mark = own.group(1)
    return ({"LD_PRELOAD": library, "SITEBOX_GUARD_REFUSAL": "mysql"},
            {"LD_PRELOAD": library, "SITEBOX_GUARD_FROM": mark,
             "SITEBOX_GUARD_MARK": f"{mark}:{listen_port(conf)}"})


class Product(ProductFolder):
    def capture_config(self, saved):
        """One start of the launcher, for its generated configuration."""
        self.launch().wait()
        conf = os.path.join(self.work, "httpd.conf")
        wait(lambda: listen_port(conf) and http_ok(listen_port(conf), conf), what="the launcher")
        self.keep_config(saved)
        wait(lambda: len(pids_of(self.exe)) == 1, what="the launcher's process")
        os.kill(pids_of(self.exe)[0], signal.SIGTERM)
        wait(lambda: not self.servers() and not os.path.exists(self.work) and not pids_of(self.exe),
             what="the launcher's end")

    def make_floor(self, saved, floor):
        """The floor's folder: its own copy of the data, my.ini and php.ini
        pointing at it (the httpd.conf comes at each session)."""
        os.makedirs(floor)
        shutil.copytree(os.path.join(self.root, "data"), os.path.join(floor, "data"),
                        symlinks=True)
        for name in ("my.ini", "php.ini"):
            shutil.copy(os.path.join(saved, name), floor)
        self.floor_db_port = free_port()
        sock = os.path.join(floor, "mysql.sock")
        set_keys(os.path.join(floor, "my.ini"), {
            "datadir": f'"{floor}/data"', "port": str(self.floor_db_port), "socket": f'"{sock}"',
            "pid-file": f'"{floor}/mysqld.pid"', "log-error": f'"{floor}/mysqld.err"'})
        values = {k: str(self.floor_db_port) for k in PHP_DB_PORTS}
        values.update({k: f'"{sock}"' for k in PHP_DB_SOCKETS})
        set_keys(os.path.join(floor, "php.ini"), values)

    def start_floor(self, saved, floor):
        """The floor's servers; returns (database, web server, web port)."""
        port = free_port()
        floor_conf(os.path.join(saved, "httpd.conf"), os.path.join(floor, "httpd.conf"), port)
        bin_ = os.path.join(self.root, "bin")
        quiet = dict(stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                     stderr=subprocess.DEVNULL, start_new_session=True,
                     env=dict(os.environ, PHPRC=floor, PHP_INI_SCAN_DIR=""))
        db = subprocess.Popen([self.mysqld, f"--defaults-file={floor}/my.ini",
                               f"--port={self.floor_db_port}",
                               f"--language={bin_}/mysql/share/english", "--user=root"], **quiet)
        web = subprocess.Popen([self.apache, "-d", f"{bin_}/Apache", "-f",
                                f"{floor}/httpd.conf", "-D", "FOREGROUND"], **quiet)
        return db, web, port

    def measure(self, saved, floor, guard, runs, requests, product_first):
        """Both sides side by side, the product's started first when
        `product_first`. Adds to self.rps and self.cpu."""
        def start_product():
            self.restore_config(saved, keep_key=True)
            conf = os.path.join(self.work, "httpd.conf")
            db_env, web_env = guard_environments(conf, guard)
            db, web, port = self.start_servers_by_hand(db_env, web_env)
            return db, web, port, site_cookie(conf)

        if product_first:
            pdb, pweb, pport, cookie = start_product()
            fdb, fweb, fport = self.start_floor(saved, floor)
        else:
            fdb, fweb, fport = self.start_floor(saved, floor)
            pdb, pweb, pport, cookie = start_product()
        # (port, cookie, sessions) of each side.
        side = {True: (pport, cookie, {pweb.pid, pdb.pid}),
                False: (fport, "", {fweb.pid, fdb.pid})}
        try:
            for p, c, _ in side.values():
                wait(lambda: page_connected(p, c), what="the page with its database")
                ab(p, c, 50)  # PHP's children and the database's caches warm
            session = {True: 0.0, False: 0.0}
            for i in range(runs):
                for product in ((True, False) if i % 2 == 0 else (False, True)):
                    p, c, sids = side[product]
                    before = session_cpu(sids)
                    self.rps[product].append(ab(p, c, requests))
                    used = session_cpu(sids) - before
                    self.cpu[product] += used
                    session[product] += used
            self.session_cpu_ratios.append(session[True] / session[False])
        finally:
            for server in (fweb, fdb):
                server.send_signal(signal.SIGTERM)
            for server in (fweb, fdb):
                server.wait()
            self.stop_servers_by_hand(pdb, pweb)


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
    ap.add_argument("--guard", default=os.path.join(SRC, "build/sitebox-peer-guard.so"),
                    help="the peer guard library the executable carries, as the build left it")
    args = ap.parse_args()
    global PATH
    if args.static:
        PATH = "/access-bench.txt"
    if shutil.which("ab") is None:
        raise SystemExit("bench: ab is missing (apache2-utils)")
    if not os.path.exists(args.guard):
        raise SystemExit(f"bench: no peer guard library at {args.guard}")

    scratch = scratch_dir("sitebox-access-bench-")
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
    floor = os.path.join(scratch, "floor")
    p.make_floor(saved, floor)

    p.rps = {True: [], False: []}
    p.cpu = {True: 0.0, False: 0.0}
    p.session_cpu_ratios = []
    for k in range(args.sessions):
        p.measure(saved, floor, args.guard, args.runs // args.sessions, args.requests,
                  product_first=k % 2 == 0)
    prod, base = p.rps[True], p.rps[False]
    count = len(prod) * args.requests
    cpu = {k: v / count for k, v in p.cpu.items()}

    med = statistics.median
    print(f"runs: {len(prod)} of each in {args.sessions} sessions, alternating on two "
          f"pairs of servers side by side; medians; ab -n {args.requests} -c 10 {PATH}")
    print(f"page   product {med(prod):8.1f} req/s  floor {med(base):8.1f} req/s  "
          f"product/floor {med(prod) / med(base):.3f}  (limit: at least 0.97)")
    # Each pair ran back to back, so its ratio is the least disturbed
    # by what else the machine does meanwhile.
    pairs = [a / b for a, b in zip(prod, base)]
    print(f"       median of the pairs' product/floor {med(pairs):.3f}")
    # The servers' own CPU time per request is far less disturbed by
    # other load on the machine than the throughput is.
    print(f"cpu    product {cpu[True] * 1e6:8.1f} us/req  floor {cpu[False] * 1e6:8.1f} us/req  "
          f"product/floor {cpu[True] / cpu[False]:.3f}  (both servers' CPU, PHP included)")
    print("       each session's product/floor CPU: " +
          " ".join(f"{r:.3f}" for r in p.session_cpu_ratios))
    print("each run, product/floor req/s: " + " ".join(
        f"{a:.0f}/{b:.0f}" for a, b in zip(prod, base)))


if __name__ == "__main__":
    sys.exit(run(main))
