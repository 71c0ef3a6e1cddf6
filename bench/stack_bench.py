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
Without --product a product folder is made with tools/make-product. With the
windows built in, the launcher needs a display: run it through
tests/gui/with-desktop.
"""
import argparse
import os
import signal
import statistics
import sys
import time

from benchlib import (SRC, ProductFolder, http_ok, listen_port, make_product, pids_of, run,
                      scratch_dir, wait)


def db_ready(work):
    # Both runs stop a database server that has finished starting.
    try:
        with open(os.path.join(work, "mysqld.err")) as f:
            return "ready for connections" in f.read()
    except OSError:
        return False


class Product(ProductFolder):
    def launcher_run(self, keep_config=None):
        """One start and stop by the launcher; returns (start-up, shut-down)."""
        t0 = time.monotonic()
        self.launch().wait()
        conf = os.path.join(self.work, "httpd.conf")
        wait(lambda: listen_port(conf) and http_ok(listen_port(conf), conf))
        up = time.monotonic() - t0
        if keep_config is not None:
            self.keep_config(keep_config)
        wait(lambda: len(pids_of(self.exe)) == 1 and db_ready(self.work))
        launcher = pids_of(self.exe)[0]
        t1 = time.monotonic()
        os.kill(launcher, signal.SIGTERM)
        wait(lambda: not self.servers() and not os.path.exists(self.work) and not pids_of(self.exe))
        return up, time.monotonic() - t1

    def floor_run(self, saved):
        """The same configuration, both servers started by hand."""
        self.restore_config(saved)
        t0 = time.monotonic()
        db, web, port = self.start_servers_by_hand()
        wait(lambda: http_ok(port))
        up = time.monotonic() - t0
        wait(lambda: db_ready(self.work))
        t1 = time.monotonic()
        self.stop_servers_by_hand(db, web)
        down = time.monotonic() - t1
        return up, down


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--runs", type=int, default=7)
    ap.add_argument("--product")
    ap.add_argument("--exe", default=os.environ.get("SITEBOX_EXE", os.path.join(SRC, "build/sitebox")))
    args = ap.parse_args()

    scratch = scratch_dir("sitebox-stack-bench-")
    root = args.product
    if not root:
        root = make_product(args.exe, scratch)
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


if __name__ == "__main__":
    sys.exit(run(main))
