#!/usr/bin/env python3
"""Proportional memory (PSS) of everything the product runs, idle on the demo
page, against its floor measured in the same run. Needs a display; run it on
a virtual desktop with tests/gui/with-desktop.

product: the launcher, WebKit's processes that it started, the web server's
processes and the database server, summed over /proc/PID/smaps_rollup, each
process group printed with its share.

floor: the minimal WebKit window (bench/minimal_window.cc) with its web and
network processes, showing the same page, served by both servers started by
hand from the launcher's generated configuration (the servers are not counted:
the window is the cost no product of this kind avoids). Target: the product at
most 1.10 of the floor.

Runs alternate product and floor and report medians. PSS splits pages shared
between processes among them, so a page the launcher shares with its WebKit
processes counts once in the total.

Usage: tests/gui/with-desktop bench/memory_bench.py [--runs N] [--idle S]
       [--product DIR] [--exe PATH]
Without --product a product folder is made with tools/make-product.
"""
import argparse
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

from benchlib import SRC, exe_of, make_product, pids_of, wait
from gui_bench import Product, build_minimal_window, children, trace_event

GROUPS = ("launcher", "web process", "network process", "other WebKit", "web server",
          "database server")


def pss_kib(pid):
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def descendants(root):
    kids = children()
    out, todo = [], [root]
    while todo:
        pid = todo.pop()
        out.append(pid)
        todo.extend(kids.get(pid, []))
    return out


def webkit_group(pid):
    name = os.path.basename(exe_of(pid))
    if name == "WebKitWebProcess":
        return "web process"
    if name == "WebKitNetworkProcess":
        return "network process"
    return "other WebKit"


def product_sample(p, scratch, idle, keep_config=None):
    """One start of the product; {group: KiB} once it has been idle `idle` s."""
    trace = os.path.join(scratch, "trace")
    env = dict(os.environ, SITEBOX_TRACE="1")
    with open(trace, "w") as err:
        subprocess.Popen([p.exe], cwd="/", stdin=subprocess.DEVNULL, stderr=err, env=env)
    _, url = wait(lambda: trace_event(trace, "load-finished", "sitebox-trace"),
                  what="the product's first page")
    if keep_config is not None:
        p.keep_config(keep_config)
    time.sleep(idle)
    launchers = [pid for pid in pids_of(p.exe)
                 if open(f"/proc/{pid}/cmdline", "rb").read().count(b"\0") == 1]
    if len(launchers) != 1:
        raise SystemExit(f"bench: expected one launcher, found {launchers}")
    apache, mysqld = os.path.realpath(p.apache), os.path.realpath(p.mysqld)
    groups = dict.fromkeys(GROUPS, 0)
    for pid in descendants(launchers[0]):
        exe = exe_of(pid)
        if exe == apache:
            group = "web server"
        elif exe == mysqld:
            group = "database server"
        elif exe == os.path.realpath(p.exe):
            group = "launcher"  # with the splash, should it still run
        else:
            group = webkit_group(pid)
        groups[group] += pss_kib(pid)
    p.stop_launcher()
    return groups, url


def floor_sample(p, saved, window, url, idle):
    """The minimal window on the same page; {group: KiB}."""
    p.restore_config(saved)
    db, web, _ = p.start_servers_by_hand()
    trace = tempfile.NamedTemporaryFile("w+", delete=False)
    win = subprocess.Popen([window, "--retry", url], stdin=subprocess.DEVNULL, stderr=trace)
    wait(lambda: trace_event(trace.name, "load-finished", "minimal-window"),
         what="the minimal window's page")
    time.sleep(idle)
    groups = dict.fromkeys(GROUPS, 0)
    for pid in descendants(win.pid):
        group = "launcher" if pid == win.pid else webkit_group(pid)
        groups[group] += pss_kib(pid)
    win.send_signal(signal.SIGTERM)
    win.wait()
    os.unlink(trace.name)
    wait(lambda: os.path.exists(os.path.join(p.work, "mysql.sock")), what="the database")
    p.stop_servers_by_hand(db, web)
    return groups


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--idle", type=float, default=5.0,
                    help="seconds between the page completing and the sample")
    ap.add_argument("--product")
    ap.add_argument("--exe", default=os.environ.get("SITEBOX_EXE", os.path.join(SRC, "build/sitebox")))
    args = ap.parse_args()
    if not os.environ.get("DISPLAY") and not os.environ.get("WAYLAND_DISPLAY"):
        raise SystemExit("bench: needs a display; run it through tests/gui/with-desktop")

    scratch = tempfile.mkdtemp(prefix="sitebox-memory-bench-")
    try:
        window = build_minimal_window(scratch)
        root = args.product or make_product(args.exe, scratch)
        p = Product(root)
        if p.everything():
            raise SystemExit("bench: the product is already running")
        saved = os.path.join(scratch, "config")
        os.makedirs(saved)
        # Warms the caches and keeps the generated files and the page's address.
        _, url = product_sample(p, scratch, 0.5, keep_config=saved)

        prod, floor = [], []
        for _ in range(args.runs):
            prod.append(product_sample(p, scratch, args.idle)[0])
            floor.append(floor_sample(p, saved, window, url, args.idle))

        med = statistics.median
        mib = 1024.0
        prod_total = med([sum(g.values()) for g in prod])
        floor_total = med([sum(g.values()) for g in floor])
        print(f"page: {url}; {args.runs} runs of each, alternating, sampled {args.idle:g} s "
              f"after the page completed; medians of PSS")
        print(f"{'group':18} {'product MiB':>12} {'share':>6} {'floor MiB':>10}")
        for g in GROUPS:
            pm = med([s[g] for s in prod])
            fm = med([s[g] for s in floor])
            print(f"{g:18} {pm / mib:12.1f} {pm / prod_total:6.0%} {fm / mib:10.1f}")
        print(f"{'total':18} {prod_total / mib:12.1f} {1:6.0%} {floor_total / mib:10.1f}")
        print(f"ratio {prod_total / floor_total:.2f}  (target: at most 1.10)")
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
