#!/usr/bin/env python3
"""benchlib.run ends everything a bench started, however the bench ends: a
time-out, SIGINT (also when the bench inherited it ignored, as a job started
in the background does) and SIGTERM. Each case runs this file as a small
bench that starts what the real ones start: a product launcher (a copy of
bash, so that it is found by its executable as the product's is) with a
server of its own, a server in a session of its own, and a daemon whose
parent has ended, as the product's first start leaves its launcher.
Exits 77 where a child subreaper is not to be had."""
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import benchlib  # noqa: E402

# The launcher, with a server of its own that it stops on SIGTERM (by
# SIGUSR1, before it removes its work folder and ends). The server notes a
# SIGTERM of its own, even one that comes with the SIGUSR1: it comes from a
# reaper that signals everything at once, taking the server from under its
# launcher.
LAUNCHER = r"""
unset BASH_ENV  # the launcher's own, not its server's
mkdir -p "$WORK"
bash -c 'trap "echo > \"$DIR/server-got-term\"" TERM; trap "stop=1" USR1
         while [ -z "$stop" ]; do sleep 0.05; done' & server=$!
echo $server > "$DIR/launcher-server"
trap 'kill -USR1 $server; wait $server; rm -rf "$WORK"; exit 0' TERM
wait
"""
STUBBORN = 'unset BASH_ENV; mkdir -p "$WORK"; trap "" TERM; while :; do sleep 0.05; done\n'


def as_bench(case, d):
    """The bench's side: starts everything, then ends the way `case` says."""
    def main():
        p = benchlib.ProductFolder(os.path.join(d, "product"))
        script = os.path.join(d, "launcher.sh")
        with open(script, "w") as f:
            f.write(STUBBORN if case == "sigterm" else LAUNCHER)
        # A bash reading no commands runs $BASH_ENV first: the launcher
        # starts as the product's does, with no arguments.
        launcher = p.launch(env=dict(os.environ, BASH_ENV=script, WORK=p.work, DIR=d))
        server = subprocess.Popen(["sleep", "300"], start_new_session=True)
        subprocess.run(["sh", "-c", f'sleep 300 >/dev/null 2>&1 & echo $! > "{d}/daemon"'],
                       check=True)
        benchlib.wait(lambda: os.path.isdir(p.work) and (case == "sigterm" or os.path.exists(
            os.path.join(d, "launcher-server"))), what="the launcher")
        pids = [launcher.pid, server.pid, int(open(os.path.join(d, "daemon")).read())]
        if case != "sigterm":
            pids.append(int(open(os.path.join(d, "launcher-server")).read()))
        with open(os.path.join(d, "pids.tmp"), "w") as f:
            json.dump({"pids": pids, "work": p.work, "scratch": benchlib.scratch_dir("t-")}, f)
        os.rename(os.path.join(d, "pids.tmp"), os.path.join(d, "pids"))
        if case == "timeout":
            benchlib.wait(lambda: False, timeout=0.1, what="what never comes")
        time.sleep(60)

    if case == "sigterm":
        benchlib.LAUNCHER_END = 0.5
        benchlib.PROCESS_END = 0.5
    return benchlib.run(main)


def alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] not in ("Z", "X")
    except OSError:
        return False


def check(case, want_status, send=None, sigint_ignored=False):
    d = tempfile.mkdtemp(prefix="benchlib-test-")
    try:
        env = dict(os.environ, TMPDIR=d)  # the product's work folder goes there too
        os.mkdir(os.path.join(d, "product"))
        shutil.copy(os.path.realpath(shutil.which("bash")), os.path.join(d, "product", "sitebox"))

        def ignore_sigint():
            signal.signal(signal.SIGINT, signal.SIG_IGN)

        bench = subprocess.Popen([sys.executable, __file__, "--as-bench", case, d], env=env,
                                 stderr=subprocess.PIPE, text=True,
                                 preexec_fn=ignore_sigint if sigint_ignored else None)
        pids_file = os.path.join(d, "pids")
        end = time.monotonic() + 30
        while not os.path.exists(pids_file) and bench.poll() is None and time.monotonic() < end:
            time.sleep(0.02)
        if not os.path.exists(pids_file):
            bench.kill()
            return [f"{case}: the bench started nothing: {bench.communicate()[1]}"]
        started = json.load(open(pids_file))
        if send:
            bench.send_signal(send)
        try:
            _, err = bench.communicate(timeout=30)
        except subprocess.TimeoutExpired:
            bench.kill()
            return [f"{case}: the bench did not end"]
        faults = []
        if bench.returncode != want_status:
            faults.append(f"{case}: exit status {bench.returncode}, not {want_status}: {err}")
        left = [pid for pid in started["pids"] if alive(pid)]
        if left:
            faults.append(f"{case}: still running: {left}")
            for pid in left:
                os.kill(pid, signal.SIGKILL)
        for what in ("work", "scratch"):
            if os.path.exists(started[what]):
                faults.append(f"{case}: its {what} folder is left")
        if os.path.exists(os.path.join(d, "server-got-term")):
            faults.append(f"{case}: the launcher's server was signalled before the launcher")
        return faults
    finally:
        shutil.rmtree(d, ignore_errors=True)


def main():
    if len(sys.argv) == 4 and sys.argv[1] == "--as-bench":
        return as_bench(sys.argv[2], sys.argv[3])
    if not sys.platform.startswith("linux") or not os.path.isdir("/proc/self"):
        print("skipped: needs Linux's /proc and child subreapers")
        return 77
    faults = (check("timeout", 1) +
              check("sigint", 128 + signal.SIGINT, signal.SIGINT, sigint_ignored=True) +
              check("sigterm", 128 + signal.SIGTERM, signal.SIGTERM))
    for f in faults:
        print("FAIL", f)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
