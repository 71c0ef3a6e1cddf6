"""What the benchmarks share: finding processes, waiting, the product folder
and its servers started by hand from the launcher's generated configuration
(the floor every benchmark measures the product against), and `run`, which
ends every process a benchmark started, however it ends."""
import ctypes
import hashlib
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SRC = os.path.dirname(HERE)
POLL = 0.005
GENERATED = ("httpd.conf", "my.ini", "php.ini")


def exe_of(pid):
    try:
        return os.readlink(f"/proc/{pid}/exe")
    except OSError:
        return ""


def pids_of(exe):
    exe = os.path.realpath(exe)
    return [int(d) for d in os.listdir("/proc") if d.isdigit() and exe_of(d) == exe]


def wait(pred, timeout=60, what="a condition"):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        value = pred()
        if value:
            return value
        time.sleep(POLL)
    raise SystemExit(f"bench: timed out waiting for {what}")


def site_cookie(conf):
    """The cookie that carries the site key the web server of `conf` asks
    for, as the product's window presents it ("" when it asks for none)."""
    try:
        with open(conf) as f:
            for line in f:
                m = re.search(r"!\(\^\|;\\s\*\)(sitebox\d+=[0-9a-f]+)\(", line)
                if m:
                    return m.group(1)
    except OSError:
        pass
    return ""


def http_ok(port, conf=None):
    """True when the web server on `port` serves its home page; with the key
    the web server of `conf` asks for, when given."""
    cookie = site_cookie(conf) if conf else ""
    header = f"Cookie: {cookie}\r\n" if cookie else ""
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=2) as s:
            s.sendall(f"GET / HTTP/1.0\r\nHost: 127.0.0.1\r\n{header}\r\n".encode())
            return s.recv(12).startswith(b"HTTP/1.1 200")
    except OSError:
        return False


def port_free(port):
    """True when `port` can be bound on the loopback address, as a server
    that takes its address again (SO_REUSEADDR) binds it."""
    with socket.socket() as s:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            s.bind(("127.0.0.1", port))
        except OSError:
            return False
    return True


def free_port_from(port):
    while not port_free(port):
        port += 1
    return port


def listen_port(conf):
    try:
        with open(conf) as f:
            for line in f:
                if line.startswith("Listen "):
                    return int(line.rsplit(":", 1)[1])
    except (OSError, ValueError):
        pass
    return 0


def make_product(exe, scratch):
    root = os.path.join(scratch, "product")
    subprocess.run([os.path.join(SRC, "tools/make-product"), "--exe", exe, root],
                   check=True, stdout=subprocess.DEVNULL)
    return root


def user_temp_dir():
    """The temporary folder the product uses for its work folder: $TMPDIR,
    else the session's runtime folder when it is private and has room, else
    the user's own folder under /tmp."""
    if os.environ.get("TMPDIR"):
        return os.environ["TMPDIR"].rstrip("/") or "/"
    runtime = os.environ.get("XDG_RUNTIME_DIR", "")
    if runtime.startswith("/") and os.path.isdir(runtime) and not os.path.islink(runtime):
        st = os.stat(runtime)
        if st.st_uid == os.geteuid() and st.st_mode & 0o077 == 0:
            fs = os.statvfs(runtime)
            if fs.f_bavail * fs.f_frsize >= 512 << 20:
                return runtime.rstrip("/")
    return "/tmp/sitebox-%d" % os.geteuid()


class ProductFolder:
    """A product folder the bench runs. Once the bench has run its launcher or
    its servers, whatever of that run is left when the bench ends goes with
    it (see `run`); a folder only looked at (one found running already) is
    left alone."""

    def __init__(self, root):
        self.root = os.path.realpath(root)
        self.exe = os.path.join(self.root, "sitebox")
        self.work = os.path.join(user_temp_dir(), hashlib.md5(self.exe.encode()).hexdigest())
        self.apache = os.path.join(self.root, "bin/Apache/Apache")
        self.mysqld = os.path.join(self.root, "bin/mysql/bin/mysqld")

    def servers(self):
        return pids_of(self.apache) + pids_of(self.mysqld)

    def launch(self, **popen):
        """The product's executable started as a user starts it."""
        _ran(self)
        return subprocess.Popen([self.exe], cwd="/", stdin=subprocess.DEVNULL, **popen)

    def keep_config(self, saved):
        for name in GENERATED:
            shutil.copy(os.path.join(self.work, name), saved)

    def restore_config(self, saved, keep_key=False):
        """The launcher's generated files back in a new work folder. Unless
        `keep_key`, the web server's key check goes: the floor's browser is
        not the product's window and has no key (the key is of a launcher's
        run anyway), and the floor's servers run without the peer guard."""
        _ran(self)
        os.makedirs(self.work, mode=0o700)
        for name in GENERATED:
            shutil.copy(os.path.join(saved, name), self.work)
        self._move_taken_ports()
        if keep_key:
            return
        conf = os.path.join(self.work, "httpd.conf")
        with open(conf) as f:
            lines = f.read().splitlines(keepends=True)
        kept = []
        for line in lines:
            if line.startswith("RewriteCond %{REMOTE_ADDR}"):
                continue
            if line.startswith("RewriteCond %{HTTP_COOKIE}"):
                kept.append(None)  # its rule goes with it
                continue
            if kept and kept[-1] is None:
                kept.pop()
                continue
            if "/\\.sitebox-key/" in line:
                continue
            kept.append(line)
        with open(conf, "w") as f:
            f.writelines(kept)

    def _move_taken_ports(self):
        """The saved files name the ports that were free when the launcher
        wrote them. On a machine that others use too, another program (another
        copy of a product) may hold one of them by now, and a server that
        cannot listen measures nothing: such a port moves to the next free
        one, in every file that names it, as the launcher would move it."""
        conf = os.path.join(self.work, "httpd.conf")
        web = listen_port(conf)
        if web and not port_free(web):
            new = free_port_from(web + 1)
            with open(conf) as f:
                text = f.read()
            text = re.sub(rf"(:|sitebox){web}\b", rf"\g<1>{new}", text)
            with open(conf, "w") as f:
                f.write(text)
        my_ini = os.path.join(self.work, "my.ini")
        with open(my_ini) as f:
            text = f.read()
        m = re.search(r"^port=(\d+)$", text, re.M)
        if m and not port_free(int(m.group(1))):
            db = int(m.group(1))
            new = free_port_from(db + 1)
            for name, key in (("my.ini", "port"), ("php.ini", r"\S+\.default_port")):
                path = os.path.join(self.work, name)
                with open(path) as f:
                    text = f.read()
                with open(path, "w") as f:
                    f.write(re.sub(rf"^({key}\s*=\s*){db}$", rf"\g<1>{new}", text, flags=re.M))

    def served_url(self):
        """The site's address on the restored files' web server. The
        product's window shows the site at its home port even while it is
        served on another one (another program held the home port), and the
        floor's browser has no such mapping: it goes to the port served."""
        return f"http://127.0.0.1:{listen_port(os.path.join(self.work, 'httpd.conf'))}/"

    def start_servers_by_hand(self, db_env=None, web_env=None):
        """Both servers started by hand on the restored configuration, each
        with the entries of its `..._env` added to its environment; returns
        (database, web server, web port)."""
        port = listen_port(os.path.join(self.work, "httpd.conf"))
        with open(os.path.join(self.work, "my.ini")) as f:
            my_ini = f.read().splitlines()
        dbport = next(int(l.split("=", 1)[1]) for l in my_ini if l.startswith("port="))
        # The launcher's own command line: a launcher of a build from before
        # InnoDB ran skipped it and named Aria the default engine in my.ini,
        # so that products of either build can be measured side by side.
        skip_innodb = ["--skip-innodb"] if "default-storage-engine=Aria" in my_ini else []
        env = dict(os.environ, PHPRC=self.work, PHP_INI_SCAN_DIR="")
        bin_ = os.path.join(self.root, "bin")
        quiet = dict(stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                     stderr=subprocess.DEVNULL, env=env, start_new_session=True)
        db = subprocess.Popen([self.mysqld, f"--defaults-file={self.work}/my.ini",
                               f"--port={dbport}", *skip_innodb,
                               f"--language={bin_}/mysql/share/english", "--user=root"],
                              **dict(quiet, env=dict(env, **(db_env or {}))))
        web = subprocess.Popen([self.apache, "-d", f"{bin_}/Apache", "-f",
                                f"{self.work}/httpd.conf", "-D", "FOREGROUND"],
                               **dict(quiet, env=dict(env, **(web_env or {}))))
        return db, web, port

    def stop_servers_by_hand(self, db, web):
        web.send_signal(signal.SIGTERM)
        db.send_signal(signal.SIGTERM)
        web.wait()
        db.wait()
        shutil.rmtree(self.work)


# Ending what a bench started. A bench starts launchers that start their own
# launcher again and end, servers in sessions of their own, windows with
# WebKit's processes: on a time-out, an exception or a signal, any of them
# could be left running, holding ports and a work folder, and the next run
# would find "the product is already running". `run` is every bench's way in
# and sees that nothing of it outlives it.

PR_SET_CHILD_SUBREAPER = 36
LAUNCHER_END = 8.0  # seconds a launcher gets to stop its servers and go
PROCESS_END = 5.0  # seconds every other process gets between SIGTERM and SIGKILL

_products = []  # the ProductFolders the bench ran, in order
_scratch = []  # the bench's own folders, removed last


class Interrupted(BaseException):
    """SIGINT or SIGTERM, raised wherever the bench is, so that every finally
    on its way out runs. Not a SystemExit: the benches catch their own
    time-outs (SystemExit) in places, and a signal must not pass for one."""

    def __init__(self, signum):
        super().__init__(signum)
        self.signum = signum


def _ran(product):
    if product not in _products:
        _products.append(product)


def scratch_dir(prefix):
    """A private folder for the bench's files, removed when it ends, after
    every process that could still write to it."""
    path = tempfile.mkdtemp(prefix=prefix)
    _scratch.append(path)
    return path


def proc_stats():
    """(pid, fields) of every process, fields being /proc/PID/stat after the
    program's name: state, ppid, pgrp, session, ... utime (the 14th field of
    the line, [11] here), stime, cutime, cstime. A process gone meanwhile is
    left out."""
    for d in os.listdir("/proc"):
        if not d.isdigit():
            continue
        try:
            with open(f"/proc/{d}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except (OSError, IndexError):
            continue
        yield int(d), fields


def process_tree():
    """Parent id -> [(child id, state letter)] of every process."""
    kids = {}
    for pid, fields in proc_stats():
        kids.setdefault(int(fields[1]), []).append((pid, fields[0]))
    return kids


def children():
    """Parent id -> child ids of every process."""
    return {ppid: [pid for pid, _ in kids] for ppid, kids in process_tree().items()}


def live_descendants(root=None):
    """Every process below `root` (this one by default) that has not ended;
    ended ones (zombies) cannot be signalled and go when reaped."""
    root = os.getpid() if root is None else root
    kids = process_tree()
    out, todo = [], [root]
    while todo:
        for pid, state in kids.get(todo.pop(), []):
            todo.append(pid)
            if state not in ("Z", "X"):
                out.append(pid)
    return out


def _reap():
    """Collects every ended child, the orphans handed to this process too."""
    while True:
        try:
            pid, _ = os.waitpid(-1, os.WNOHANG)
        except ChildProcessError:
            return
        if pid == 0:
            return


def _signal_all(pids, sig):
    """Signals each of `pids`; True when there were none."""
    for pid in pids:
        try:
            os.kill(pid, sig)
        except ProcessLookupError:
            pass
    return not pids


def _until_gone(pred, timeout):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        _reap()
        if pred():
            return True
        time.sleep(0.02)
    _reap()
    return pred()


def end_everything():
    """Ends every process the bench started and removes what they leave."""
    # First the products' launchers, each told as a user's desktop tells it
    # (SIGTERM) and given the time to stop its servers and remove its work
    # folder: killing everything at once would kill the servers under it and
    # leave the folder behind. One at a time, in the order they ran.
    for p in _products:
        launchers = set(pids_of(p.exe)) & set(live_descendants())
        _signal_all(launchers, signal.SIGTERM)
        _until_gone(lambda: not set(live_descendants()) & launchers, LAUNCHER_END)
    # Then whatever is left: the servers started by hand, the floor's
    # windows, a launcher that did not end, the servers of a launcher that
    # was lost; all are this process's descendants, the orphans among them
    # too (see run).
    _signal_all(live_descendants(), signal.SIGTERM)
    if not _until_gone(lambda: not live_descendants(), PROCESS_END):
        # Again at each look: a process may start another as it goes.
        _until_gone(lambda: _signal_all(live_descendants(), signal.SIGKILL), PROCESS_END)
    for p in _products:
        # A launcher or servers that did not end by themselves leave the
        # work folder; the bench made it or ran the launcher that did.
        shutil.rmtree(p.work, ignore_errors=True)
    for path in _scratch:
        shutil.rmtree(path, ignore_errors=True)
    stray = live_descendants()
    if stray:
        sys.stderr.write(f"bench: processes that would not end: {stray}\n")


def run(main):
    """Runs a bench's main and ends everything it started on every way out:
    its return, an exception (its own time-outs are SystemExit), SIGINT and
    SIGTERM. Returns the exit status."""
    # The product's first start starts the launcher again and ends, and a
    # server or a helper of WebKit's may detach itself: as a child
    # subreaper this process gets every such orphan instead of init, so all
    # it started stay its descendants and can be found at the end. Orphans
    # that end meanwhile wait as zombies for that end: collecting them sooner
    # (waitpid of any child) could take the exit status of a child that the
    # bench itself still waits for.
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0:
        raise SystemExit("bench: cannot become a child subreaper: "
                         + os.strerror(ctypes.get_errno()))

    def interrupt(signum, frame):
        raise Interrupted(signum)

    # Both set whatever they were: a bench started in the background by a
    # script inherits SIGINT ignored, and would not stop for it.
    signal.signal(signal.SIGINT, interrupt)
    signal.signal(signal.SIGTERM, interrupt)
    try:
        return main()
    except Interrupted as e:
        sys.stderr.write(f"bench: interrupted ({signal.Signals(e.signum).name}); "
                         "ending what it started\n")
        return 128 + e.signum
    finally:
        # A second Ctrl-C while the processes end would leave them half
        # ended; the ending takes a few seconds at most.
        signal.signal(signal.SIGINT, signal.SIG_IGN)
        signal.signal(signal.SIGTERM, signal.SIG_IGN)
        end_everything()
