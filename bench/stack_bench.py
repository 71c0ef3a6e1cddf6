#!/usr/bin/env python3
"""Start-up and shut-down of the product's server stack, each measured side by
side with its floor in the same run.

start-up: from starting the product's executable to the first HTTP 200 of its
home page, against the floor: the same generated configuration, both servers
started by hand, polling until the same page answers.

shut-down: from SIGTERM to the launcher to every server process gone and the
work folder removed, against the floor: SIGTERM to both servers by hand until
both are gone.

Usage: bench/stack_bench.py [--runs N] [--product DIR] [--exe PATH]
Without --product a product folder is made with tools/make-product.
"""
import argparse
import hashlib
import os
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SRC = os.path.dirname(HERE)
POLL = 0.005


def pids_of(exe):
    exe = os.path.realpath(exe)
    out = []
    for d in os.listdir("/proc"):
        if d.isdigit():
            try:
                if os.readlink(f"/proc/{d}/exe") == exe:
                    out.append(int(d))
            except OSError:
                pass
    return out


def http_ok(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=2) as s:
            s.sendall(b"GET / HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n")
            return s.recv(12).startswith(b"HTTP/1.1 200") or False
    except OSError:
        return False


def db_ready(work):
    # Both runs stop a database server that has finished starting.
    try:
        with open(os.path.join(work, "mysqld.err")) as f:
            return "ready for connections" in f.read()
    except OSError:
        return False


def listen_port(conf):
    try:
        with open(conf) as f:
            for line in f:
                if line.startswith("Listen "):
                    return int(line.rsplit(":", 1)[1])
    except (OSError, ValueError):
        pass
    return 0


def wait(pred, timeout=60):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if pred():
            return True
        time.sleep(POLL)
    raise SystemExit("bench: timed out")


class Product:
    def __init__(self, root):
        self.root = os.path.realpath(root)
        self.exe = os.path.join(self.root, "sitebox")
        tmp = os.environ.get("TMPDIR") or "/tmp"
        self.work = os.path.join(tmp, hashlib.md5(self.exe.encode()).hexdigest())
        self.apache = os.path.join(self.root, "bin/Apache/Apache")
        self.mysqld = os.path.join(self.root, "bin/mysql/bin/mysqld")

    def servers(self):
        return pids_of(self.apache) + pids_of(self.mysqld)

    def launcher_run(self, keep_config=None):
        """One start and stop by the launcher; returns (start-up, shut-down)."""
        t0 = time.monotonic()
        subprocess.Popen([self.exe], cwd="/", stdin=subprocess.DEVNULL).wait()
        conf = os.path.join(self.work, "httpd.conf")
        wait(lambda: listen_port(conf) and http_ok(listen_port(conf)))
        up = time.monotonic() - t0
        if keep_config is not None:
            for name in ("httpd.conf", "my.ini", "php.ini"):
                shutil.copy(os.path.join(self.work, name), keep_config)
        wait(lambda: len(pids_of(self.exe)) == 1 and db_ready(self.work))
        launcher = pids_of(self.exe)[0]
        t1 = time.monotonic()
        os.kill(launcher, signal.SIGTERM)
        wait(lambda: not self.servers() and not os.path.exists(self.work) and not pids_of(self.exe))
        return up, time.monotonic() - t1

    def floor_run(self, saved):
        """The same configuration, both servers started by hand."""
        os.makedirs(self.work, mode=0o700)
        for name in ("httpd.conf", "my.ini", "php.ini"):
            shutil.copy(os.path.join(saved, name), self.work)
        port = listen_port(os.path.join(self.work, "httpd.conf"))
        with open(os.path.join(self.work, "my.ini")) as f:
            dbport = next(int(l.split("=", 1)[1]) for l in f if l.startswith("port="))
        env = dict(os.environ, PHPRC=self.work, PHP_INI_SCAN_DIR="")
        bin_ = os.path.join(self.root, "bin")
        quiet = dict(stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                     stderr=subprocess.DEVNULL, env=env, start_new_session=True)
        t0 = time.monotonic()
        db = subprocess.Popen([self.mysqld, f"--defaults-file={self.work}/my.ini",
                               f"--port={dbport}", "--skip-innodb",
                               f"--language={bin_}/mysql/share/english", "--user=root"], **quiet)
        web = subprocess.Popen([self.apache, "-d", f"{bin_}/Apache", "-f",
                                f"{self.work}/httpd.conf", "-D", "FOREGROUND"], **quiet)
        wait(lambda: http_ok(port))
        up = time.monotonic() - t0
        wait(lambda: db_ready(self.work))
        t1 = time.monotonic()
        web.send_signal(signal.SIGTERM)
        db.send_signal(signal.SIGTERM)
        web.wait()
        db.wait()
        down = time.monotonic() - t1
        shutil.rmtree(self.work)
        return up, down


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--runs", type=int, default=7)
    ap.add_argument("--product")
    ap.add_argument("--exe", default=os.environ.get("SITEBOX_EXE", os.path.join(SRC, "build/sitebox")))
    args = ap.parse_args()

    scratch = tempfile.mkdtemp(prefix="sitebox-bench-")
    try:
        root = args.product
        if not root:
            root = os.path.join(scratch, "product")
            subprocess.run([os.path.join(SRC, "tools/make-product"), "--exe", args.exe, root],
                           check=True, stdout=subprocess.DEVNULL)
        p = Product(root)
        if p.servers() or pids_of(p.exe):
            raise SystemExit("bench: the product is already running")
        saved = os.path.join(scratch, "config")
        os.makedirs(saved)
        p.launcher_run(keep_config=saved)  # warm the caches, keep the generated files

        launcher_up, launcher_down, floor_up, floor_down = [], [], [], []
        for _ in range(args.runs):
            up, down = p.launcher_run()
            launcher_up.append(up)
            launcher_down.append(down)
            up, down = p.floor_run(saved)
            floor_up.append(up)
            floor_down.append(down)

        med = statistics.median
        print(f"runs: {args.runs} of each, alternating; medians in seconds")
        print(f"start-up   launcher {med(launcher_up):.3f}  floor {med(floor_up):.3f}  "
              f"difference {med(launcher_up) - med(floor_up):+.3f}  "
              f"ratio {med(launcher_up) / med(floor_up):.2f}  (limit: difference 0.40)")
        print(f"shut-down  launcher {med(launcher_down):.3f}  floor {med(floor_down):.3f}  "
              f"difference {med(launcher_down) - med(floor_down):+.3f}  "
              f"ratio {med(launcher_down) / med(floor_down):.2f}  (limit: launcher 0.50)")
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
