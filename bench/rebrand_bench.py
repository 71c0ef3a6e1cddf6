#!/usr/bin/env python3
"""The Rebrand command's build against a plain copy, side by side in one run.
Needs a display; run it on a virtual desktop with tests/gui/with-desktop.

build: a complete rebranded product written from the demo product (with
phpMyAdmin) by the Rebrand command in the real main window
(build/sitebox_rebrand_window), from Go! until the command returns: the
executable copied and patched by the three resource tools, autorun files,
bin, data and www copied. Floor: `cp -a` of the same bin, data and www and a
copy of the executable, into a fresh folder. Medians of the runs; the ratio
must stay at most 1.3.

frames: the longest time between two frame-clock ticks of the main window
while the build runs (a tick callback asks for every frame); at most 100 ms.

Usage: tests/gui/with-desktop bench/rebrand_bench.py [--runs N] [--product DIR]
       [--exe PATH] [--window PATH]
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import time

from benchlib import SRC, run, scratch_dir

RATIO_LIMIT = 1.3
GAP_LIMIT_MS = 100.0


def make_demo(exe, scratch):
    root = os.path.join(scratch, "product")
    subprocess.run([os.path.join(SRC, "tools/make-product"), "--phpmyadmin", "--exe", exe, root],
                   check=True, stdout=subprocess.DEVNULL)
    return root


def plain_copy(product, out):
    os.makedirs(out)
    start = time.monotonic()
    subprocess.run(["cp", "-a"] + [os.path.join(product, d) for d in ("bin", "data", "www")] +
                   [out], check=True)
    shutil.copy2(os.path.join(product, "sitebox"), os.path.join(out, "runme"))
    return (time.monotonic() - start) * 1000


def rebrand(window, product, out, tmp):
    os.makedirs(out)
    # The window makes its work folder in $TMPDIR and removes it when it ends;
    # in the bench's own folder, a window that is killed leaves none behind.
    res = subprocess.run([window, os.path.join(product, "sitebox"), out], check=True,
                         capture_output=True, text=True, env=dict(os.environ, TMPDIR=tmp))
    figures = dict(line.split(" ", 1) for line in res.stdout.splitlines() if " " in line)
    if figures.get("error") != "none":
        raise SystemExit(f"bench: the build failed: {figures.get('error')}")
    return float(figures["build_ms"]), float(figures["longest_frame_gap_ms"])


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--product")
    ap.add_argument("--exe", default=os.path.join(SRC, "build/sitebox"))
    ap.add_argument("--window", default=os.path.join(SRC, "build/sitebox_rebrand_window"))
    args = ap.parse_args()
    scratch = scratch_dir("sitebox-rebrand-bench-")
    product = args.product or make_demo(args.exe, scratch)
    tmp = os.path.join(scratch, "tmp")
    os.mkdir(tmp)
    builds, copies, gaps = [], [], []
    for i in range(args.runs + 1):  # the first pair warms the caches
        order = ["build", "copy"] if i % 2 == 0 else ["copy", "build"]
        for side in order:
            out = os.path.join(scratch, f"{side}-{i}")
            if side == "build":
                ms, gap = rebrand(args.window, product, out, tmp)
                if i > 0:
                    builds.append(ms)
                    gaps.append(gap)
            else:
                ms = plain_copy(product, out)
                if i > 0:
                    copies.append(ms)
            shutil.rmtree(out)
    b, c = statistics.median(builds), statistics.median(copies)
    ratio = b / c
    gap = max(gaps)
    print(f"rebrand build  median {b:8.1f} ms  ({', '.join(f'{x:.0f}' for x in builds)})")
    print(f"cp -a floor    median {c:8.1f} ms  ({', '.join(f'{x:.0f}' for x in copies)})")
    print(f"ratio {ratio:.2f} (limit {RATIO_LIMIT})")
    print(f"longest frame gap during the builds {gap:.1f} ms (limit {GAP_LIMIT_MS:.0f})")
    ok = ratio <= RATIO_LIMIT and gap <= GAP_LIMIT_MS
    print("PASS" if ok else "FAIL")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(run(main))
