#!/usr/bin/env python3
"""Applying an update of the demo product against unpacking the same archive
with tar, side by side in one run. Needs no display.

apply: the update of a copy of the demo product to a signed 1.1 made by its
own /package --sign, as the product applies it once the download is
verified: StageUpdate (the archive unpacked beside the program folder by the
system's tar, its members checked) and the swap (the data moved into the new
folder, the folders exchanged, the journal written and synced), then the
clean-up after the confirmation; run by build/sitebox_update_apply. Floor:
`tar -xzf` of the same archive into a fresh folder on the same file system.
Medians of the runs; the ratio must stay at most 1.3.

Usage: bench/update_bench.py [--runs N] [--exe PATH] [--tool PATH]
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import time

from benchlib import SRC, make_product, run, scratch_dir

RATIO_LIMIT = 1.3


def tool_env():
    # A refusal goes to standard error, not into an error box.
    env = dict(os.environ)
    env.pop("DISPLAY", None)
    env.pop("WAYLAND_DISPLAY", None)
    return env


def make_update(product, scratch):
    """The author's side: a key, the product's Config.ini naming it, and the
    signed update archive of a 1.1 copy. Returns the archive's path."""
    exe = os.path.join(product, "sitebox")
    key = os.path.join(scratch, "author.key")
    said = subprocess.run([exe, "/keygen", key], check=True, capture_output=True, text=True,
                          env=tool_env()).stdout
    line = next(l for l in said.splitlines() if l.startswith("updatekey="))
    ini = os.path.join(scratch, "Config.ini")
    with open(ini, "w") as f:
        f.write("[INI]\nfullscreen=0\ntitle=Demo\nport=8765\nip=127.0.0.1\nbrand=0\n"
                f"version=1.1\n{line}\n")
    # The tool patches a copy: a running executable cannot be written.
    patched = os.path.join(scratch, "sitebox.patched")
    shutil.copy2(exe, patched)
    subprocess.run([exe, "/config", patched, ini], check=True, stdout=subprocess.DEVNULL,
                   env=tool_env())
    os.replace(patched, exe)
    out = os.path.join(scratch, "out")
    os.mkdir(out)
    subprocess.run([exe, "/package", f"--sign={key}", "--update-only", out], check=True,
                   stdout=subprocess.DEVNULL, env=tool_env())
    return next(os.path.join(out, n) for n in os.listdir(out) if n.endswith("-update.tar.gz"))


def apply_update(tool, template, scratch, archive, i):
    """A fresh copy of the product (not measured), then the update applied."""
    apps = os.path.join(scratch, f"apply-{i}")
    os.mkdir(apps)
    program = os.path.join(apps, "Demo")
    subprocess.run(["cp", "-a", template, program], check=True)
    start = time.monotonic()
    subprocess.run([tool, program, archive], check=True)
    ms = (time.monotonic() - start) * 1000
    with open(os.path.join(program, "www", "bench-version.txt")) as f:
        if f.read() != "1.1":
            raise SystemExit("bench: the update did not apply")
    if not os.path.isdir(os.path.join(program, "data")):
        raise SystemExit("bench: the data did not move into the new version")
    shutil.rmtree(apps)
    return ms


def plain_unpack(scratch, archive, i):
    out = os.path.join(scratch, f"tar-{i}")
    os.mkdir(out)
    start = time.monotonic()
    subprocess.run(["tar", "-xzf", archive, "-C", out], check=True)
    ms = (time.monotonic() - start) * 1000
    shutil.rmtree(out)
    return ms


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--exe", default=os.path.join(SRC, "build/sitebox"))
    ap.add_argument("--tool", default=os.path.join(SRC, "build/sitebox_update_apply"))
    args = ap.parse_args()
    scratch = scratch_dir("sitebox-update-bench-")
    template = make_product(args.exe, scratch)
    # The 1.1 is the same product with a page that says its version.
    with open(os.path.join(template, "www", "bench-version.txt"), "w") as f:
        f.write("1.1")
    archive = make_update(template, scratch)
    with open(os.path.join(template, "www", "bench-version.txt"), "w") as f:
        f.write("1.0")
    size = os.path.getsize(archive)
    applies, unpacks = [], []
    for i in range(args.runs + 1):  # the first pair warms the caches
        order = ["apply", "tar"] if i % 2 == 0 else ["tar", "apply"]
        for side in order:
            if side == "apply":
                ms = apply_update(args.tool, template, scratch, archive, i)
                if i > 0:
                    applies.append(ms)
            else:
                ms = plain_unpack(scratch, archive, i)
                if i > 0:
                    unpacks.append(ms)
    a, t = statistics.median(applies), statistics.median(unpacks)
    ratio = a / t
    print(f"archive {size / 1e6:.1f} MB")
    print(f"update applied median {a:8.1f} ms  ({', '.join(f'{x:.0f}' for x in applies)})")
    print(f"tar -xzf floor median {t:8.1f} ms  ({', '.join(f'{x:.0f}' for x in unpacks)})")
    print(f"ratio {ratio:.2f} (limit {RATIO_LIMIT})")
    ok = ratio <= RATIO_LIMIT
    print("PASS" if ok else "FAIL")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(run(main))
