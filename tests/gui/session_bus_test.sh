#!/usr/bin/env bash
# Started where the desktop has no session bus, the launcher runs its own,
# and everything that bus started for the window (the accessibility bus and
# its registry) ends with the launcher, also when the launcher is killed
# (SIGKILL) and no handler of its own runs. The processes of this run are
# told from everything else of the user's by a mark in their environment,
# which the bus hands on to what it starts. Run through with-desktop, which
# leaves no session bus:
#   session_bus_test.sh SITEBOX_EXE SOURCE_DIR
set -euo pipefail
exe=$1 src=$2
work=$(mktemp -d)
launcher=""
mark="SITEBOX_BUS_TEST=$$-$RANDOM"
trap '[ -n "$launcher" ] && kill -KILL "$launcher" 2>/dev/null; for p in $(marked); do kill -KILL "$p" 2>/dev/null; done; rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; cat "$work/trace" >&2 || true; exit 1; }
# The processes whose environment holds this run's mark.
marked() {
  grep -lzx -- "$mark" /proc/[0-9]*/environ 2>/dev/null | cut -d/ -f3 | grep -vx "$$" || true
}
described() { for p in $(marked); do ps -o pid=,ppid=,args= -p "$p" || true; done; }
[ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ] || fail "a session bus is set; run through with-desktop"
command -v dbus-daemon >/dev/null || { echo "SKIP: dbus-daemon is not installed" >&2; exit 77; }

SITEBOX_EXE=$exe "$src/tools/make-product" --no-mysql "$work/product" >/dev/null
export TMPDIR=$work/tmp XDG_CACHE_HOME=$work/cache
mkdir -p "$TMPDIR" "$XDG_CACHE_HOME"
env "$mark" SITEBOX_SHOWCMD=6005 SITEBOX_TRACE=1 "$work/product/sitebox" 2>"$work/trace" &
launcher=$!
for _ in $(seq 300); do grep -q ' ready' "$work/trace" && break; sleep 0.1; done
grep -q ' ready' "$work/trace" || fail "the window did not get ready"
bus=$(awk '$3 == "own-session-bus" { print $4 }' "$work/trace")
[ -n "$bus" ] && [ "$bus" != 0 ] || fail "the launcher started no bus of its own"
ps -o args= -p "$bus" | grep -q '^dbus-daemon --session' || fail "process $bus is not the bus"
# The window's accessibility bridge wakes the accessibility bus on it; what
# is there must not have come from X11 (dbus-launch).
for _ in $(seq 50); do described | grep -q at-spi && break; sleep 0.1; done
echo "while the product runs:"; described
described | grep -q dbus-launch && fail "GLib started a bus of its own: $(described)"

kill -KILL "$launcher"
wait "$launcher" 2>/dev/null || true
launcher=""
for _ in $(seq 100); do [ -z "$(marked)" ] && break; sleep 0.1; done
[ -z "$(marked)" ] || fail "left running after the kill: $(described)"
# The accessibility bus kept its socket in the run's work folder, not in the
# user's cache (where the settings store keeps its own, as with any bus).
[ ! -e "$XDG_CACHE_HOME/at-spi" ] || fail "the accessibility bus left $XDG_CACHE_HOME/at-spi"
echo "PASS: nothing of the run is left after SIGKILL"
