#!/usr/bin/env python3
"""Proportional memory (PSS) of everything the product runs, idle on the demo
page, against its floor measured in the same run. Needs a display and root:
run it on a virtual desktop with tests/gui/with-desktop, as root.

product: the launcher, WebKit's processes that it started, the web server's
processes and the database server, each process group printed with its
share. Every process of either server must be among the launcher's
descendants, else the run stops: a server that escaped it would go uncounted.

floor: the minimal WebKit window (bench/minimal_window.cc) with its web and
network processes, showing the same page, served by both servers started by
hand from the launcher's generated configuration (the servers are not counted:
the window is the cost no product of this kind avoids). The window opens once
both servers answer, so that it loads its page once, as the product does. Target: the product at
most 1.10 of the floor.

Two measures, both summed over the same processes:
- PSS (/proc/PID/smaps_rollup): each resident page divided among every
  process of the machine that maps it. A library page that some other program
  maps too (another WebKit browser, say) counts for less, so PSS moves with
  whatever else runs on the machine.
- alone: the same division, but among the measured processes only (page frame
  numbers from /proc/PID/pagemap, which needs root): what the set would need if
  nothing else ran. It does not move with other programs, so it is the measure
  to compare levers by on a shared machine.
Both add the pages of the memory files the launcher holds open (it loads its
window module from one) that no process maps: they are memory no PSS shows.

Runs alternate product and floor and report medians. With --maps each group's
memory is broken down by mapping (library, heap, anonymous...) under the
alone measure, product against floor, largest differences first.

A second product can be measured in the same run against the same floor,
so that a change is compared with what came before it on the same machine and
in the same state of its caches: --before DIR names a product folder made
earlier (from another build, or with another template), and runs alternate
before, product and floor. --before-db-args ARGS starts that product's
database server with ARGS added to the launcher's command line, through a
small script in a copy of the folder that hands over to the real server (the
process measured is the server itself); e.g. "--skip-innodb
--default-storage-engine=Aria" gives the database server as products ran it
before InnoDB was enabled.

Usage: tests/gui/with-desktop bench/memory_bench.py [--runs N] [--idle S]
       [--maps] [--product DIR] [--exe PATH] [--before DIR [--before-db-args ARGS]]
Without --product a product folder is made with tools/make-product.
"""
import argparse
import array
import os
import shutil
import signal
import statistics
import subprocess
import sys
import time
from collections import Counter

from benchlib import (SRC, children, exe_of, http_ok, make_product, pids_of, run, scratch_dir,
                      wait)
from gui_bench import Product, build_minimal_window, trace_event

GROUPS = ("launcher", "web process", "network process", "other", "web server",
          "database server")
PAGE = os.sysconf("SC_PAGE_SIZE")
PRESENT = 1 << 63
FILE_OR_SHARED = 1 << 61  # pagemap: the page belongs to a file or to shared memory
PFN = (1 << 55) - 1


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
    return "other"


def process_name(pid):
    """The executable's name, or for a process that has none to show (a child
    that has ended and not yet been reaped) its command name and state."""
    exe = exe_of(pid)
    if exe:
        return os.path.basename(exe)
    try:
        with open(f"/proc/{pid}/stat") as f:
            comm, rest = f.read().rsplit(")", 1)
        return f"{comm.split('(', 1)[1]} (state {rest.split()[0]})"
    except (OSError, IndexError):
        return f"{pid} (ended)"


def label(path):
    """What a mapping is, for the breakdown: a library by its file name."""
    path = path.removesuffix(" (deleted)")
    if not path:
        return "anonymous"
    if path.startswith("/memfd:"):
        return "memory file " + path[len("/memfd:"):]
    if path.startswith("[") or path.startswith("/SYSV") or path.startswith("/dev/"):
        return path
    return os.path.basename(path)


def mappings(pid):
    """(start, end, path, inode) of each mapping of `pid` that has resident
    pages."""
    out, head = [], None
    with open(f"/proc/{pid}/smaps") as f:
        for line in f:
            first = line.split(None, 1)[0]
            if not first.endswith(":"):
                fields = line.split(None, 5)
                lo, hi = (int(x, 16) for x in fields[0].split("-"))
                head = (lo, hi, fields[5].strip() if len(fields) > 5 else "", int(fields[4]))
            elif first == "Rss:" and int(line.split()[1]) > 0 and head:
                out.append(head)
    return out


def resident_pages(pid):
    """[(page frame, label, inode)] of every resident page of `pid`. A page
    of a file mapping that the process has written (relocations, a library's
    data) is its own copy and labelled so; the inode is given for the pages of
    memory files only, else 0."""
    out = []
    try:
        maps = mappings(pid)
        with open(f"/proc/{pid}/pagemap", "rb") as pm:
            for lo, hi, path, inode in maps:
                if path in ("[vsyscall]", "[vvar]", "[vvar_vclock]"):
                    continue
                pm.seek(lo // PAGE * 8)
                entries = array.array("Q")
                entries.frombytes(pm.read((hi - lo) // PAGE * 8))
                name = label(path)
                copied = name if name.startswith("[") or name == "anonymous" else name + " (written)"
                memory_file = inode if path.startswith("/memfd:") else 0
                for e in entries:
                    if e & PRESENT:
                        if e & FILE_OR_SHARED:
                            out.append((e & PFN, name, memory_file))
                        else:
                            out.append((e & PFN, copied, 0))
    except OSError:
        pass  # the process ended
    return out


def held_memory_files(pids):
    """{inode: (label, pages)} of the memory files the processes hold open,
    mapped or not."""
    out = {}
    for pid in pids:
        try:
            fds = os.listdir(f"/proc/{pid}/fd")
        except OSError:
            continue
        for fd in fds:
            try:
                target = os.readlink(f"/proc/{pid}/fd/{fd}")
                if not target.startswith("/memfd:"):
                    continue
                st = os.stat(f"/proc/{pid}/fd/{fd}")
            except OSError:
                continue
            out[st.st_ino] = (label(target), st.st_blocks * 512 // PAGE)
    return out


def measure(groups):
    """{group: [pid]} -> ({group: PSS KiB}, {group: Counter(label: alone KiB)}).
    The pages of a held memory file that no measured process maps are added to
    its holder's group under both measures."""
    pss = {g: sum(pss_kib(pid) for pid in pids) for g, pids in groups.items()}
    pages = {g: [p for pid in pids for p in resident_pages(pid)] for g, pids in groups.items()}
    mappers = Counter(frame for ps in pages.values() for frame, _, _ in ps)
    if mappers and set(mappers) == {0}:
        raise SystemExit("bench: no page frame numbers in /proc/PID/pagemap; run as root")
    # A memory file's page counts as mapped wherever in the set it is mapped;
    # a file that several processes hold goes to the first group holding it.
    mapped = Counter(i for i, _ in {(i, f) for ps in pages.values() for f, _, i in ps if i})
    held = {}
    for g in groups:
        for inode, value in held_memory_files(groups[g]).items():
            held.setdefault(inode, (g, *value))
    alone = {}
    for g, ps in pages.items():
        by = Counter()
        for frame, name, _ in ps:
            by[name] += PAGE / 1024 / mappers[frame]
        alone[g] = by
    for inode, (g, name, count) in held.items():
        unmapped = max(0, count - mapped[inode]) * PAGE / 1024
        if unmapped:
            alone[g][name + " (not mapped)"] += unmapped
            pss[g] += unmapped
    return pss, alone


def product_sample(p, scratch, idle, keep_config=None):
    """One start of the product, measured once it has been idle `idle` s."""
    trace = os.path.join(scratch, "trace")
    env = dict(os.environ, SITEBOX_TRACE="1")
    with open(trace, "w") as err:
        p.launch(stderr=err, env=env)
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
    groups = {g: [] for g in GROUPS}
    tree = descendants(launchers[0])
    for pid in tree:
        exe = exe_of(pid)
        if exe == apache:
            group = "web server"
        elif exe == mysqld:
            group = "database server"
        elif exe == os.path.realpath(p.exe):
            group = "launcher"  # with the splash, should it still run
        else:
            group = webkit_group(pid)
        groups[group].append(pid)
    escaped = set(p.servers()) - set(tree)
    if escaped:
        raise SystemExit(f"bench: server processes outside the launcher's tree: {escaped}")
    names = sorted(process_name(pid) for pid in groups["other"])
    result = measure(groups), {g: len(pids) for g, pids in groups.items()}, names
    p.stop_launcher()
    return result, url


def floor_sample(p, saved, window, url, idle, scratch):
    """The minimal window on the same page, measured as the product is."""
    p.restore_config(saved)
    url = p.served_url()
    db, web, port = p.start_servers_by_hand()
    # The window opens once both servers answer, as the product's does: a
    # window that retried its page while they started would carry the failed
    # loads' memory (several MiB in its web process), and a page made before
    # the database answered would not be the product's page.
    wait(lambda: http_ok(port) and os.path.exists(os.path.join(p.work, "mysql.sock")),
         what="the servers")
    trace = os.path.join(scratch, "floor-trace")
    with open(trace, "w") as err:
        win = subprocess.Popen([window, url], stdin=subprocess.DEVNULL, stderr=err)
    wait(lambda: trace_event(trace, "load-finished", "minimal-window"),
         what="the minimal window's page")
    time.sleep(idle)
    groups = {g: [] for g in GROUPS}
    for pid in descendants(win.pid):
        groups["launcher" if pid == win.pid else webkit_group(pid)].append(pid)
    names = sorted(process_name(pid) for pid in groups["other"])
    result = measure(groups), {g: len(pids) for g, pids in groups.items()}, names
    win.send_signal(signal.SIGTERM)
    win.wait()
    p.stop_servers_by_hand(db, web)
    return result


def wrap_database_server(root, args):
    """Makes the product at `root` start its database server with `args`
    after the launcher's own arguments (--defaults-file must stay first).
    Returns the real server's path, which the measured process runs; it
    keeps its file name, so that the breakdown by mapping lines it up with the
    product's server."""
    server = os.path.join(root, "bin/mysql/bin/mysqld")
    real = os.path.join(root, "bin/mysql/bin/real/mysqld")
    os.mkdir(os.path.dirname(real))
    os.rename(server, real)
    with open(server, "w") as f:
        f.write('#!/bin/sh\nexec "${0%/*}/real/mysqld" "$@" ' + args + "\n")
    os.chmod(server, 0o755)
    return real


def report(name, prod, floor, runs, idle, url):
    """The table of one product's samples against the floor's; returns the
    alone ratio."""
    med = statistics.median
    mib = 1024.0

    def column(samples, g, which):
        if which == "pss":
            return med([s[0][0][g] for s in samples])
        return med([sum(s[0][1][g].values()) for s in samples])

    def total(samples, which):
        if which == "pss":
            return med([sum(s[0][0].values()) for s in samples])
        return med([sum(sum(c.values()) for c in s[0][1].values()) for s in samples])

    print(f"\n{name}, page: {url}; {runs} runs of each, alternating, sampled {idle:g} s "
          f"after the page completed; medians, MiB")
    print(f"{'group':16} {'procs':>9} {'product PSS':>12} {'share':>6} {'floor PSS':>10} "
          f"{'product alone':>14} {'share':>6} {'floor alone':>12}")
    pt = {w: total(prod, w) for w in ("pss", "alone")}
    ft = {w: total(floor, w) for w in ("pss", "alone")}
    for g in GROUPS:
        counts = f"{max(s[1][g] for s in prod)}/{max(s[1][g] for s in floor)}"
        pp, fp = column(prod, g, "pss"), column(floor, g, "pss")
        pa, fa = column(prod, g, "alone"), column(floor, g, "alone")
        print(f"{g:16} {counts:>9} {pp / mib:12.1f} {pp / pt['pss']:6.0%} {fp / mib:10.1f} "
              f"{pa / mib:14.1f} {pa / pt['alone']:6.0%} {fa / mib:12.1f}")
    print(f"{'total':16} {'':>9} {pt['pss'] / mib:12.1f} {1:6.0%} {ft['pss'] / mib:10.1f} "
          f"{pt['alone'] / mib:14.1f} {1:6.0%} {ft['alone'] / mib:12.1f}")
    others = sorted({n for s in prod + floor for n in s[2]})
    if others:
        print(f"other: {', '.join(others)}")
    print("runs (product/floor PSS):",
          "  ".join(f"{sum(a[0][0].values()) / mib:.0f}/{sum(b[0][0].values()) / mib:.0f}"
                    for a, b in zip(prod, floor)))
    print("runs (product/floor alone):",
          "  ".join(f"{sum(sum(c.values()) for c in a[0][1].values()) / mib:.0f}/"
                    f"{sum(sum(c.values()) for c in b[0][1].values()) / mib:.0f}"
                    for a, b in zip(prod, floor)))
    print(f"ratio PSS {pt['pss'] / ft['pss']:.2f}, alone {pt['alone'] / ft['alone']:.2f}  "
          f"(target: at most 1.10)")
    return pt["alone"] / ft["alone"]


def print_maps(prod, floor, top=12, labels=("product", "floor")):
    """Per group, the mappings whose alone memory differs most between the
    product and the floor, or two other sets of samples (medians over the
    runs)."""
    med = statistics.median
    for g in GROUPS:
        names = set().union(*(s[0][1][g] for s in prod + floor))
        if not names:
            continue
        rows = []
        for n in names:
            pm, fm = med([s[0][1][g][n] for s in prod]), med([s[0][1][g][n] for s in floor])
            rows.append((pm - fm, n, pm, fm))
        rows.sort(key=lambda r: -abs(r[0]))
        print(f"\n{g}: mappings, alone MiB (medians), largest differences first")
        print(f"  {'mapping':44} {labels[0]:>8} {labels[1]:>8} {'extra':>8}")
        for d, n, pm, fm in rows[:top]:
            print(f"  {n[:44]:44} {pm / 1024:8.1f} {fm / 1024:8.1f} {d / 1024:+8.1f}")
        rest = rows[top:]
        if rest:
            print(f"  {'(' + str(len(rest)) + ' more)':44} {sum(r[2] for r in rest) / 1024:8.1f} "
                  f"{sum(r[3] for r in rest) / 1024:8.1f} {sum(r[0] for r in rest) / 1024:+8.1f}")


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--runs", type=int, default=5)
    # The floor's web process starts with its page, the product's earlier
    # (the window warms it up while the servers start). Five seconds after
    # the page the floor's still held some 10 MiB more in 4 runs of 13; from
    # twelve seconds on, in 1 run of 11. The median takes care of the rest.
    ap.add_argument("--idle", type=float, default=12.0,
                    help="seconds between the page completing and the sample")
    ap.add_argument("--maps", action="store_true", help="break each group down by mapping")
    ap.add_argument("--product")
    ap.add_argument("--before", help="a product folder to measure in the same run")
    ap.add_argument("--before-db-args", default="",
                    help="arguments added to the before product's database server")
    ap.add_argument("--exe", default=os.environ.get("SITEBOX_EXE", os.path.join(SRC, "build/sitebox")))
    args = ap.parse_args()
    if not os.environ.get("DISPLAY") and not os.environ.get("WAYLAND_DISPLAY"):
        raise SystemExit("bench: needs a display; run it through tests/gui/with-desktop")
    if os.geteuid() != 0:
        # The kernel shows page frame numbers to root only; without them the
        # alone measure cannot tell which pages two processes share.
        raise SystemExit("bench: needs root for /proc/PID/pagemap; run it with sudo -E")

    scratch = scratch_dir("sitebox-memory-bench-")
    window = build_minimal_window(scratch)
    root = args.product or make_product(args.exe, scratch)
    p = Product(root)
    if p.everything():
        raise SystemExit("bench: the product is already running")
    saved = os.path.join(scratch, "config")
    os.makedirs(saved)
    # Warms the caches and keeps the generated files and the page's address.
    _, url = product_sample(p, scratch, 0.5, keep_config=saved)

    before = None
    if args.before:
        # A copy, so that the folder given stays as it was.
        broot = os.path.join(scratch, "before")
        shutil.copytree(args.before, broot, symlinks=True)
        before = Product(broot)
        if args.before_db_args:
            before.mysqld = wrap_database_server(broot, args.before_db_args)
        if before.everything():
            raise SystemExit("bench: the before product is already running")
        product_sample(before, scratch, 0.5)

    prod, floor, prev = [], [], []
    for _ in range(args.runs):
        if before:
            prev.append(product_sample(before, scratch, args.idle)[0])
        prod.append(product_sample(p, scratch, args.idle)[0])
        floor.append(floor_sample(p, saved, window, url, args.idle, scratch))

    if before:
        old = report("before" + (f" (database server {args.before_db_args})"
                                 if args.before_db_args else ""),
                     prev, floor, args.runs, args.idle, url)
    new = report("product", prod, floor, args.runs, args.idle, url)
    if before:
        print(f"\nalone ratio, product against before: {new:.2f} - {old:.2f} = {new - old:+.2f}")
    if args.maps:
        print_maps(prod, floor)
        if before:
            print("\nproduct against before:")
            print_maps(prod, prev, labels=("product", "before"))


if __name__ == "__main__":
    sys.exit(run(main))
