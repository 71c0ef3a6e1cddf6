"""What the benchmarks share: finding processes, waiting, the product folder
and its servers started by hand from the launcher's generated configuration
(the floor every benchmark measures the product against)."""
import hashlib
import os
import re
import shutil
import signal
import socket
import subprocess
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
    def __init__(self, root):
        self.root = os.path.realpath(root)
        self.exe = os.path.join(self.root, "sitebox")
        self.work = os.path.join(user_temp_dir(), hashlib.md5(self.exe.encode()).hexdigest())
        self.apache = os.path.join(self.root, "bin/Apache/Apache")
        self.mysqld = os.path.join(self.root, "bin/mysql/bin/mysqld")

    def servers(self):
        return pids_of(self.apache) + pids_of(self.mysqld)

    def keep_config(self, saved):
        for name in GENERATED:
            shutil.copy(os.path.join(self.work, name), saved)

    def restore_config(self, saved, keep_key=False):
        """The launcher's generated files back in a new work folder. Unless
        `keep_key`, the web server's key check goes: the floor's browser is
        not the product's window and has no key (the key is of a launcher's
        run anyway), and the floor's servers run without the peer guard."""
        os.makedirs(self.work, mode=0o700)
        for name in GENERATED:
            shutil.copy(os.path.join(saved, name), self.work)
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
