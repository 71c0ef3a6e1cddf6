#!/usr/bin/env python3
"""The CPU of one request of a paired device over HTTPS against one of the
serving PC's own window over loopback, side by side in one run.

One product with Config.ini's ip=0.0.0.0 (the office's server) runs for
real, its launcher and both servers, in a network namespace of the bench's
own (so that nothing it listens on is seen beyond this machine); a device is
paired beforehand in the user's data as pairing leaves it (its key's hash in
the devices file). Then `ab -n N -c 10` asks for /index.php (the demo's home
page, which reads the database) alternately:
  window: http://127.0.0.1:PORT with the window's site key cookie, the rules
          of a product serving this machine alone;
  device: https://127.0.0.1:OFFICEPORT with the device's key cookie, through
          TLS, the device check (the key's hash looked up in the map) and the
          seen log, a new TLS connection for every request;
  device, kept: the same with keep-alive (-k), as a browser keeps its
          connection.
cpu: the CPU time of the web server's processes (PHP included) and the
database server per request. The ratios to the window's figure are printed.

Usage: tests/gui/with-desktop bench/office_bench.py [--runs N] [--requests N] [--exe PATH]
Needs root (the network namespace) and ab (apache2-utils).
"""
import argparse
import os
import re
import statistics
import subprocess
import sys
import time

from benchlib import (ProductFolder, SRC, make_product, pids_of, proc_stats, run, scratch_dir,
                      site_cookie, wait)

CONFIG = ("[INI]\ntitle=Office bench\nport=8765\nip=0.0.0.0\nofficerole=server\nappid=com.example.officebench\n"
          "brand=0\nfullscreen=0\n")


def cpu_of(exes):
    """CPU seconds of every process of `exes`, with what they reaped."""
    ticks = 0
    for pid, fields in proc_stats():
        try:
            exe = os.readlink(f"/proc/{pid}/exe")
        except OSError:
            continue
        if exe in exes:
            ticks += sum(int(fields[i]) for i in (11, 12, 13, 14))
    return ticks / os.sysconf("SC_CLK_TCK")


def ab(url, cookie, requests, keep):
    args = ["ab", "-q", "-n", str(requests), "-c", "10", "-C", cookie]
    if keep:
        args.append("-k")
    out = subprocess.run(args + [url], check=True, capture_output=True, text=True).stdout
    if "Non-2xx responses" in out or "Failed requests:        0" not in out:
        raise SystemExit("bench: the page failed:\n" + out)


def in_own_network():
    """Runs this bench again inside a network namespace of its own, with its
    loopback up, unless it already is."""
    if os.environ.get("SITEBOX_BENCH_NETNS") == "1":
        subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
        return False
    if os.geteuid() != 0:
        raise SystemExit("bench: needs root for a network namespace of its own")
    env = dict(os.environ, SITEBOX_BENCH_NETNS="1")
    sys.exit(subprocess.run(["unshare", "--net", sys.executable, *sys.argv], env=env).returncode)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--runs", type=int, default=5)
    p.add_argument("--requests", type=int, default=300)
    p.add_argument("--exe", default=os.path.join(SRC, "build/sitebox"))
    args = p.parse_args()
    in_own_network()
    scratch = scratch_dir("office-bench.")
    os.environ["TMPDIR"] = os.path.join(scratch, "tmp")
    os.environ["XDG_DATA_HOME"] = os.path.join(scratch, "share")
    os.makedirs(os.environ["TMPDIR"])
    root = make_product(args.exe, scratch)
    with open(os.path.join(scratch, "config.ini"), "w") as f:
        f.write(CONFIG)
    pristine = os.path.join(scratch, "pristine")
    subprocess.run(["cp", os.path.join(root, "sitebox"), pristine], check=True)
    subprocess.run([pristine, "/config", os.path.join(root, "sitebox"),
                    os.path.join(scratch, "config.ini")], check=True)
    # A device paired as the pairing service leaves it.
    key = os.urandom(32).hex()
    office = os.path.join(os.environ["XDG_DATA_HOME"], "com.example.officebench", "office")
    os.makedirs(office, mode=0o700)
    digest = subprocess.run(["sha1sum"], input=key, capture_output=True, text=True).stdout[:40]
    with open(os.path.join(office, "devices"), "w") as f:
        f.write(f"0123456789abcdef\t{digest}\tbench\t127.0.0.1\t{int(time.time())}\t0\n")

    product = ProductFolder(root)
    product.launch().wait()
    conf = os.path.join(product.work, "httpd.conf")
    wait(lambda: os.path.exists(conf) and site_cookie(conf), what="the launcher's configuration")
    text = open(conf).read()
    web = int(re.search(r"^Listen 0\.0\.0\.0:(\d+)$", text, re.M).group(1))
    officeport = int(re.search(r"^Listen 0\.0\.0\.0:(\d+) https$", text, re.M).group(1))
    window = (f"http://127.0.0.1:{web}/index.php", site_cookie(conf), False)
    device = (f"https://127.0.0.1:{officeport}/index.php", f"siteboxdevice{officeport}={key}", False)
    kept = (device[0], device[1], True)
    sides = {"window": window, "device": device, "device, kept": kept}
    exes = {product.apache, product.mysqld}

    def measure(side):
        url, cookie, keep = sides[side]
        before = cpu_of(exes)
        ab(url, cookie, args.requests, keep)
        return (cpu_of(exes) - before) / args.requests

    for name in sides:
        wait(lambda: subprocess.run(["curl", "-sk", "-o", "/dev/null", "-w", "%{http_code}", "-b",
                                     sides[name][1], sides[name][0]], capture_output=True,
                                    text=True).stdout == "200", what=f"the {name}'s page")
        measure(name)  # warm
    cpu = {name: [] for name in sides}
    order = list(sides)
    for i in range(args.runs):
        for name in (order if i % 2 == 0 else order[::-1]):
            cpu[name].append(measure(name))
    base = statistics.median(cpu["window"])
    print(f"office bench: {args.runs} runs of {args.requests} requests of /index.php each, "
          "CPU of the web and database servers per request (median)")
    for name in sides:
        m = statistics.median(cpu[name])
        print(f"  {name:14s} {m * 1000:7.3f} ms   x{m / base:5.2f} of the window's")
    return 0


if __name__ == "__main__":
    sys.exit(run(main))
