#!/usr/bin/env bash
# The released kit on another Linux release than the one it was built on: a
# Debian 13 ("trixie") root file system made with debootstrap from the mirror
# this machine installs from, holding only WebKitGTK 4.1, Xvfb and curl and
# what they pull in. The kit is unpacked there and started by an ordinary
# user of that system, in a chroot inside a mount and process namespace of
# the test's own: the starter page answers with the database, the main window
# completes its first page, a page dropped into www writes a row to the
# database through "localhost" and reads it back, and SIGTERM to the launcher
# ends every process of the user with no work folder left.
#
# The root file system is made once and kept in CACHE_DIR (a second run does
# not download it again); each run sees it through an overlay (or a copy)
# that goes at the end, so the kept root stays as debootstrap left it.
# Making it needs root, debootstrap and the mirror; without them the test is
# skipped. Making it the first time takes up to ten minutes;
# SITEBOX_OTHER_RELEASE=0 (scripts/test-all --no-other-release) leaves the
# test out of a developer's run.
#   other_release_test.sh RELEASE_DIR CACHE_DIR
# SITEBOX_DEBIAN_MIRROR overrides the mirror.
set -euo pipefail
tests=$(dirname "$(readlink -f "$0")")
release=$1
mkdir -p "$2"
cache=$(cd "$2" && pwd)
suite=trixie
packages="libwebkit2gtk-4.1-0 xvfb curl"
user=sbxkit
root=$cache/root
fail() {
  echo "FAIL: $*" >&2
  for f in "${logs:-/nonexistent}"/*.log; do [ -f "$f" ] && { echo "== $(basename "$f")" >&2; tail -40 "$f" >&2; }; done
  exit 1
}

# The mirror of the first "deb" source of this machine that is not the
# security archive: the one CI installs its packages from.
debian_mirror() {
  local uri
  if [ -n "${SITEBOX_DEBIAN_MIRROR:-}" ]; then
    echo "$SITEBOX_DEBIAN_MIRROR"
    return
  fi
  uri=$(cat /etc/apt/sources.list.d/*.sources 2>/dev/null |
    sed -n 's/^URIs:[[:space:]]*\([^[:space:]]*\).*/\1/p' | grep -v -- '-security' | head -1 || true)
  [ -n "$uri" ] || uri=$(sed -n 's/^deb[[:space:]]\+\(\[[^]]*\][[:space:]]\+\)\{0,1\}\([^[:space:]]*\).*/\2/p' \
    /etc/apt/sources.list 2>/dev/null | grep -v -- '-security' | head -1 || true)
  echo "${uri:-http://deb.debian.org/debian}"
}

# Makes the root file system in CACHE_DIR unless the one there was made with
# the same suite, packages and mirror: debootstrap makes the minimal system,
# and that system's apt adds the packages, since apt (unlike debootstrap)
# chooses among alternatives such as the session bus that the toolkit's
# settings service asks for, and fetches several packages at a time. It runs
# in the test's mount namespace, so the mounts made in the new root go with
# it even when it is interrupted; the root takes its place only once it is
# complete.
make_root() {
  local mirror want started new=$cache/root.new
  mirror=$(debian_mirror)
  want="suite=$suite variant=minbase packages=$packages mirror=$mirror user=$user"
  [ "$(cat "$cache/root.made" 2>/dev/null)" != "$want" ] || return 0
  curl -fsI --max-time 30 "$mirror/dists/$suite/Release" >/dev/null ||
    { echo "SKIP: the mirror $mirror does not answer for $suite"; exit 77; }
  mkdir -p "$cache"
  rm -rf --one-file-system "$new" "$root" "$cache/root.made"
  started=$SECONDS
  echo "making the $suite root file system from $mirror (kept in $cache)"
  debootstrap --variant=minbase "$suite" "$new" "$mirror" >"$cache/debootstrap.log" 2>&1 ||
    { tail -30 "$cache/debootstrap.log" >&2; fail "debootstrap failed (log: $cache/debootstrap.log)"; }
  echo "  minimal system: $((SECONDS - started)) s"
  # A root made for tests and made again when it is lost: dpkg need not
  # flush every file it writes, which on a busy disk takes most of the time.
  echo force-unsafe-io >"$new/etc/dpkg/dpkg.cfg.d/sitebox-test-unsafe-io"
  mount -t proc proc "$new/proc"
  mount --rbind /dev "$new/dev"
  # shellcheck disable=SC2086
  chroot "$new" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin DEBIAN_FRONTEND=noninteractive \
    apt-get -y -q -o APT::Install-Recommends=false install $packages >"$cache/apt.log" 2>&1 ||
    { tail -30 "$cache/apt.log" >&2; fail "the packages could not be installed (log: $cache/apt.log)"; }
  chroot "$new" apt-get clean
  chroot "$new" useradd --create-home --shell /bin/sh "$user" || fail "cannot add the user $user to the new root"
  umount -R -l "$new/dev" "$new/proc"
  rm "$new/etc/dpkg/dpkg.cfg.d/sitebox-test-unsafe-io"
  mv "$new" "$root"
  echo "$want" >"$cache/root.made"
  echo "root file system made in $((SECONDS - started)) s ($(du -sh "$root" | cut -f1))"
}

if [ -z "${SITEBOX_TEST_IN_NAMESPACE:-}" ]; then
  [ "${SITEBOX_OTHER_RELEASE:-1}" != 0 ] || {
    echo "SKIP: left out on request (SITEBOX_OTHER_RELEASE=0, or scripts/test-all --no-other-release)"
    exit 77
  }
  [ "$(id -u)" = 0 ] || { echo "SKIP: debootstrap, chroot and the mounts need root"; exit 77; }
  for tool in debootstrap unshare chroot curl md5sum; do
    command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
  done
  tarball=$(find "$(realpath "$release")" -maxdepth 1 -name 'sitebox-*-linux-x86_64.tar.gz' 2>/dev/null | head -1)
  [ -n "$tarball" ] || { echo "SKIP: no release in $release (servers.make_release makes it)"; exit 77; }
  unshare -m -p -f --mount-proc --propagation private true 2>/dev/null ||
    { echo "SKIP: no mount and process namespace can be made here"; exit 77; }
  # The test's own namespaces: its mounts go when it ends, and so does every
  # process started in the new root, whatever happens.
  exec unshare -m -p -f --mount-proc --propagation private \
    env SITEBOX_TEST_IN_NAMESPACE=1 SITEBOX_TEST_TARBALL="$tarball" "$0" "$@"
fi

tarball=$SITEBOX_TEST_TARBALL
make_root
run=$(mktemp -d)
logs=$run/logs
mkdir "$logs"
sysroot=$run/root
cleanup() {
  # Every process of this namespace but the test itself.
  kill -KILL -1 2>/dev/null || true
  umount -R -l "$sysroot" 2>/dev/null || true
  rm -rf --one-file-system "$run"
}
trap cleanup EXIT

# This run's view of the kept root: an overlay, or a copy where overlays
# cannot be mounted.
mkdir "$sysroot" "$run/upper" "$run/overlay-work"
if ! mount -t overlay overlay -o "lowerdir=$root,upperdir=$run/upper,workdir=$run/overlay-work" \
  "$sysroot" 2>/dev/null; then
  cp -a "$root/." "$sysroot/"
fi
mount -t proc proc "$sysroot/proc"
mount --rbind /dev "$sysroot/dev"
mount -t tmpfs -o mode=1777 tmpfs "$sysroot/dev/shm"
mount -t tmpfs -o mode=1777 tmpfs "$sysroot/tmp"
grep -q '^VERSION_CODENAME=trixie$' "$sysroot/etc/os-release" || fail "the root is not Debian 13: $(cat "$sysroot/etc/os-release")"

uid=$(chroot "$sysroot" id -u "$user") gid=$(chroot "$sysroot" id -g "$user")
home=/home/$user
# Runs a command in the new root as the ordinary user, with a plain
# environment of that system.
as_user() {
  chroot --userspec="$uid:$gid" --groups="$gid" "$sysroot" \
    env -i HOME="$home" USER="$user" PATH=/usr/local/bin:/usr/bin:/bin DISPLAY="$display" "$@"
}

# The X server of that system. It takes the first display number whose
# socket is free on this machine (the abstract sockets are shared with the
# machine's other X servers) and writes it to the pipe.
exec {xfd}< <(chroot "$sysroot" Xvfb -displayfd 1 -screen 0 1024x768x24 -nolisten tcp 2>"$logs/xvfb.log")
read -r -t 30 num <&$xfd || fail "Xvfb of the new root did not start"
display=:$num

# The user unpacks the kit in their home folder and starts it.
cp "$tarball" "$sysroot$home/kit.tar.gz"
chown "$uid:$gid" "$sysroot$home/kit.tar.gz"
started=$(date +%s%N)
as_user tar -C "$home" -xzf "$home/kit.tar.gz" || fail "the kit does not unpack"
kit=$(cd "$sysroot$home" && find . -maxdepth 1 -name 'sitebox-*' -type d | sed 's|^\./||')
[ -n "$kit" ] || fail "the kit unpacks to no sitebox-VERSION folder"
[ -x "$sysroot$home/$kit/sitebox" ] || fail "the kit has no program"
exe=$home/$kit/sitebox
trace=$logs/kit.log
as_user env SITEBOX_TRACE=1 "$exe" >"$trace" 2>&1 &

# The launcher writes the web server's configuration into the work folder,
# /tmp/sitebox-UID/<MD5 of the program's path>, there it reads the port.
workdir=/tmp/sitebox-$uid/$(printf %s "$exe" | md5sum | cut -d' ' -f1)
port=
for _ in $(seq 900); do
  port=$(sed -n 's/^Listen 127.0.0.1:\([0-9]*\).*/\1/p' "$sysroot$workdir/httpd.conf" 2>/dev/null | head -1 || true)
  if [ -n "$port" ] && as_user curl -fs -b "$("$tests/site-key" "$port" "$sysroot")" "http://127.0.0.1:$port/" >"$logs/starter.html" 2>/dev/null &&
    grep -q 'id="db-version">MariaDB' "$logs/starter.html"; then
    break
  fi
  port=
  sleep 0.1
done
[ -n "$port" ] || fail "the starter page did not answer with the database"
served=$(date +%s%N)
grep -q 'id="php-version">8\.' "$logs/starter.html" || fail "the starter page names no PHP version"
# The window: WebKitGTK of this release shows the first page.
for _ in $(seq 600); do grep -q '^sitebox-trace [0-9.]* load-finished http' "$trace" && break; sleep 0.1; done
grep -q '^sitebox-trace [0-9.]* load-finished http' "$trace" || fail "the window did not complete its first page"
shown=$(date +%s%N)

# A page of the user's writes a row through "localhost" and reads it back.
cp "$tests/items.php" "$sysroot$home/$kit/www/row.php"
chown "$uid:$gid" "$sysroot$home/$kit/www/row.php"
as_user curl -fs -b "$("$tests/site-key" "$port" "$sysroot")" "http://127.0.0.1:$port/row.php?add=trixie-row" >"$logs/row-written.txt" ||
  fail "the page that writes a row failed: $(cat "$logs/row-written.txt")"
grep -qx 'item: trixie-row' "$logs/row-written.txt" || fail "the row was not written: $(cat "$logs/row-written.txt")"
as_user curl -fs -b "$("$tests/site-key" "$port" "$sysroot")" "http://127.0.0.1:$port/row.php" >"$logs/row-read.txt" || fail "the page that reads the row failed"
[ "$(cat "$logs/row-read.txt")" = 'item: trixie-row' ] || fail "the row read back: $(cat "$logs/row-read.txt")"

# SIGTERM to the launcher ends it, the servers and the browser's processes,
# and the work folder goes.
launcher=$(pgrep -u "$uid" -xf "$exe" | head -1)
[ -n "$launcher" ] || fail "no launcher runs"
kill -TERM "$launcher"
for _ in $(seq 300); do kill -0 "$launcher" 2>/dev/null || break; sleep 0.1; done
kill -0 "$launcher" 2>/dev/null && fail "the launcher does not end on SIGTERM"
for _ in $(seq 50); do pgrep -u "$uid" >/dev/null || break; sleep 0.1; done
left=$(pgrep -a -u "$uid" || true)
[ -z "$left" ] || fail "left running: $left"
[ ! -e "$sysroot$workdir" ] || fail "the work folder $workdir is left: $(cd "$sysroot$workdir" && find . | head -20)"
left=$(cd "$sysroot/tmp" && find . -mindepth 1 -user "$uid" ! -path "./sitebox-$uid")
[ -z "$left" ] || fail "left in /tmp: $left"

ms() { echo $((($1 - started) / 1000000)); }
echo "Debian 13: from unpacking to the starter page $(ms "$served") ms, to the window's first page $(ms "$shown") ms"
echo "other release test passed"
