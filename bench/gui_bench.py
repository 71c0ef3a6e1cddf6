#!/usr/bin/env python3
"""Time to the first page and memory of the product's window, each measured
side by side with its floor in the same run. Needs a display; run it on a
virtual desktop with tests/gui/with-desktop.

first page: from starting the product's executable to the first page complete
in its main window (the launcher's trace, SITEBOX_TRACE=1), against the floor:
the same generated configuration, both servers started by hand and, at the
same moment, a minimal WebKitGTK window (bench/minimal_window.cc) that loads
the same page as soon as the web server answers. The floor lets servers and
browser start side by side, as well as a program can. The page is the
bench's own (its title says whether the database answered); both clocks stop
at the first page that says the database is connected, so a product that
shows its page before the database is up has not shown the page. A product
start whose page never comes counts as the stall limit.

memory: resident memory of the launcher and the WebKit processes it started
(the servers left out), against the minimal window and its WebKit processes
showing the same page, both sampled the same time after the page completed.
The floor's window opens once both servers answer, as the product's does: a
window that retried its page while the servers started would carry the
failed loads' memory.

Usage: tests/gui/with-desktop bench/gui_bench.py [--runs N] [--product DIR]
       [--exe PATH] [--traces]
Without --product a product folder is made with tools/make-product. Either
way the bench's page replaces the product's www/index.php (keep a copy of a
product of your own).
"""
import argparse
import os
import signal
import statistics
import subprocess
import sys
import time

from benchlib import (HERE, SRC, ProductFolder, children, exe_of, http_ok, make_product, pids_of,
                      run, scratch_dir, wait)

SETTLE = 1.5  # seconds between the page completing and the memory sample
STALL = 20  # seconds after which a start whose first page has not come counts as stalled


# The page both windows show: its title says whether PHP reached the database
# through the product's own socket, as a site's first page would.
BENCH_PAGE = """<?php
$db = @mysqli_connect('localhost', 'root', '');
$state = $db ? 'database connected' : 'database not available';
?><html><head><meta charset="utf-8"><title><?= $state ?></title></head>
<body><h1><?= $state ?></h1></body></html>
"""
CONNECTED = "database connected"


class Stalled(Exception):
    pass


def now_ms():
    return time.time() * 1000.0


def rss_kib(pid):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def tree_rss(root, leave_out=()):
    """Sum of VmRSS over `root` and its descendants; a process whose
    executable is in `leave_out` is skipped with its own descendants.
    Returns (KiB, number of processes)."""
    kids = children()
    total, count, todo = 0, 0, [root]
    while todo:
        pid = todo.pop()
        if exe_of(pid) in leave_out:
            continue
        kib = rss_kib(pid)
        if kib:
            total += kib
            count += 1
        todo.extend(kids.get(pid, []))
    return total, count


def titles(path, prefix):
    """Every title a trace file tells, in order."""
    out = []
    try:
        with open(path) as f:
            for line in f:
                parts = line.rstrip("\n").split(" ", 3)
                if len(parts) == 4 and parts[0] == prefix and parts[2] == "title":
                    out.append(parts[3])
    except OSError:
        pass
    return out


def connected_page(path, prefix):
    """(ms, url) of the first page complete, once its title said the database
    is connected; None while no page is complete. A first page that says the
    database is not available is a failed start (Stalled)."""
    done = trace_event(path, "load-finished", prefix)
    if done is None:
        return None
    # WebKit may report the page's own title just after the load has
    # finished; until a title says either way, the page is not judged.
    said = titles(path, prefix)
    if CONNECTED in said:
        return done
    if any("database not available" in t for t in said):
        raise Stalled()
    return None


def trace_event(path, event, prefix):
    """(ms, detail) of the first `event` line in a trace file, else None."""
    try:
        with open(path) as f:
            for line in f:
                parts = line.split(" ", 3)
                if len(parts) >= 3 and parts[0] == prefix and parts[2].strip() == event:
                    detail = parts[3].strip() if len(parts) > 3 else ""
                    if event != "load-finished" or detail not in ("", "about:blank"):
                        return float(parts[1]), detail
    except OSError:
        pass
    return None


def timeline(path, prefix, t0):
    """A trace file's events as "event=ms" after t0, up to the page said
    connected: what --traces prints for each start."""
    out = []
    try:
        with open(path) as f:
            for line in f:
                parts = line.rstrip("\n").split(" ", 3)
                if len(parts) < 3 or parts[0] != prefix:
                    continue
                out.append(f"{parts[2]}={float(parts[1]) - t0:.0f}")
                if parts[2] == "title" and len(parts) > 3 and parts[3] == CONNECTED:
                    break
    except OSError:
        pass
    return " ".join(out)


def desktop_session():
    """The session a desktop's login gives both windows alike: a session bus
    with the accessibility bus already up (GNOME and KDE start it at login).
    Without one the product starts a bus of its own, which the floor's window
    does not, and GTK's accessibility bridge of each would start differently:
    neither is what a user's desktop does. A session the bench was started in
    is kept as it is."""
    if os.environ.get("DBUS_SESSION_BUS_ADDRESS"):
        return
    bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                           stdout=subprocess.PIPE, stdin=subprocess.DEVNULL, text=True)
    address = bus.stdout.readline().strip()
    if not address:
        raise SystemExit("bench: the session bus did not start")
    os.environ["DBUS_SESSION_BUS_ADDRESS"] = address
    # Asking for the accessibility bus's address starts it, as a login does.
    subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.a11y.Bus",
                    "/org/a11y/bus", "org.a11y.Bus.GetAddress"],
                   check=True, stdout=subprocess.DEVNULL, timeout=10)


def build_minimal_window(scratch):
    out = os.path.join(scratch, "minimal_window")
    flags = subprocess.run(["pkg-config", "--cflags", "--libs", "gtk+-3.0", "webkit2gtk-4.1"],
                           check=True, capture_output=True, text=True).stdout.split()
    subprocess.run(["c++", "-std=c++20", "-O2", "-o", out,
                    os.path.join(HERE, "minimal_window.cc")] + flags, check=True)
    return out


class Product(ProductFolder):
    show_traces = False

    def everything(self):
        return pids_of(self.exe) + self.servers()

    def stop_launcher(self):
        for pid in pids_of(self.exe):
            os.kill(pid, signal.SIGTERM)
        wait(lambda: not self.everything() and not os.path.exists(self.work), what="the shut-down")

    def launcher_run(self, scratch, keep_config=None):
        """One start of the product; returns (ms to the first page, KiB, processes, url)."""
        trace = os.path.join(scratch, "trace")
        env = dict(os.environ, SITEBOX_TRACE="1")
        with open(trace, "w") as err:
            t0 = now_ms()
            self.launch(stderr=err, env=env)
        try:
            ms, url = wait(lambda: connected_page(trace, "sitebox-trace"),
                           timeout=STALL, what="the product's first page")
        except (SystemExit, Stalled):
            # A start whose page never comes, or comes without the database,
            # counts as the stall limit; the caller starts again for memory.
            with open(trace) as f:
                sys.stderr.write("bench: a start stalled; its trace:\n" + f.read())
            self.stop_launcher()
            raise Stalled()
        if keep_config is not None:
            self.keep_config(keep_config)
        if self.show_traces:
            print("product:", timeline(trace, "sitebox-trace", t0), flush=True)
        time.sleep(SETTLE)
        launchers = pids_of(self.exe)
        if len(launchers) != 1:
            raise SystemExit(f"bench: expected one launcher, found {launchers}")
        kib, count = tree_rss(launchers[0], (os.path.realpath(self.apache),
                                             os.path.realpath(self.mysqld)))
        self.stop_launcher()
        return ms - t0, kib, count, url

    def floor_run(self, saved, window, url, scratch):
        """Both servers by hand and the minimal window, all started at once;
        the window loads the page again until it says the database is
        connected. Returns ms to that page."""
        self.restore_config(saved)
        url = self.served_url()
        trace = os.path.join(scratch, "floor-trace")
        with open(trace, "w") as err:
            t0 = now_ms()
            db, web, _ = self.start_servers_by_hand()
            win = subprocess.Popen([window, "--retry", "--until-title", CONNECTED, url],
                                   stdin=subprocess.DEVNULL, stderr=err)
        try:
            ms, _ = wait(lambda: trace_event(trace, "load-finished", "minimal-window"),
                         what="the minimal window's page")
        except SystemExit:
            # What the window saw and which server had ended say why.
            said = titles(trace, "minimal-window")
            sys.stderr.write(f"bench: the floor's page at {url} never came; its titles: "
                             f"{said[-3:]}; database server exit status {db.poll()}, "
                             f"web server {web.poll()}\n")
            raise
        if self.show_traces:
            print("floor:  ", timeline(trace, "minimal-window", t0), flush=True)
        win.terminate()
        win.wait()
        # The database server ignores a stop request before it is up.
        wait(lambda: os.path.exists(os.path.join(self.work, "mysql.sock")), what="the database")
        self.stop_servers_by_hand(db, web)
        return ms - t0

    def floor_memory(self, saved, window, url, scratch):
        """The minimal window opened once both servers answer, sampled as the
        product is. Returns (KiB, processes)."""
        self.restore_config(saved)
        url = self.served_url()
        db, web, port = self.start_servers_by_hand()
        wait(lambda: http_ok(port) and os.path.exists(os.path.join(self.work, "mysql.sock")),
             what="the servers")
        trace = os.path.join(scratch, "floor-memory-trace")
        with open(trace, "w") as err:
            win = subprocess.Popen([window, url], stdin=subprocess.DEVNULL, stderr=err)
        wait(lambda: trace_event(trace, "load-finished", "minimal-window"),
             what="the minimal window's page")
        time.sleep(SETTLE)
        kib, count = tree_rss(win.pid)
        win.terminate()
        win.wait()
        self.stop_servers_by_hand(db, web)
        return kib, count


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--runs", type=int, default=7)
    ap.add_argument("--product")
    ap.add_argument("--exe", default=os.environ.get("SITEBOX_EXE", os.path.join(SRC, "build/sitebox")))
    ap.add_argument("--traces", action="store_true",
                    help="print each start's events, in ms after its start")
    args = ap.parse_args()
    if not os.environ.get("DISPLAY") and not os.environ.get("WAYLAND_DISPLAY"):
        raise SystemExit("bench: needs a display; run it through tests/gui/with-desktop")

    desktop_session()
    scratch = scratch_dir("sitebox-gui-bench-")
    window = build_minimal_window(scratch)
    root = args.product
    if not root:
        root = make_product(args.exe, scratch)
    p = Product(root)
    p.show_traces = args.traces
    with open(os.path.join(root, "www", "index.php"), "w") as f:
        f.write(BENCH_PAGE)
    if p.everything():
        raise SystemExit("bench: the product is already running")
    saved = os.path.join(scratch, "config")
    os.makedirs(saved)
    stalls = 0

    def product_run(**kw):
        """(ms, KiB, processes, url) of a start; a stalled start counts as
        the stall limit in the timings and is started again for the
        memory sample."""
        nonlocal stalls
        stalled_ms = None
        while True:
            try:
                ms, kib, n, url = p.launcher_run(scratch, **kw)
                return (ms if stalled_ms is None else stalled_ms), kib, n, url
            except Stalled:
                stalls += 1
                stalled_ms = STALL * 1000.0
                if stalls > args.runs:
                    raise SystemExit("bench: too many stalled starts")

    # Warms the caches and keeps the generated files and the page's address.
    _, _, _, url = product_run(keep_config=saved)
    p.floor_run(saved, window, url, scratch)

    prod_ms, prod_kib, floor_ms, floor_kib = [], [], [], []
    prod_n = floor_n = 0
    for _ in range(args.runs):
        ms, kib, prod_n, _ = product_run()
        prod_ms.append(ms)
        prod_kib.append(kib)
        floor_ms.append(p.floor_run(saved, window, url, scratch))
        kib, floor_n = p.floor_memory(saved, window, url, scratch)
        floor_kib.append(kib)

    med = statistics.median
    print(f"page: {url}")
    print(f"runs: {args.runs} of each, alternating; medians")
    print(f"first page  product {med(prod_ms):7.0f} ms  floor {med(floor_ms):7.0f} ms  "
          f"ratio {med(prod_ms) / med(floor_ms):.2f}  (target: at most 1.15)")
    print(f"stalled     {stalls} product start(s) whose page with the database never "
          f"came, counted as {STALL} s")
    print(f"memory      product {med(prod_kib) / 1024:7.1f} MiB ({prod_n} processes)  "
          f"floor {med(floor_kib) / 1024:7.1f} MiB ({floor_n} processes)  "
          f"ratio {med(prod_kib) / med(floor_kib):.2f}  (target: at most 1.15)")


if __name__ == "__main__":
    sys.exit(run(main))
