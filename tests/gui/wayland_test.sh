#!/usr/bin/env bash
# The product on a Wayland desktop with no X display (a headless weston):
# the splash shows in its GTK form, the first page comes and the splash goes,
# and the product ends in order both on the session's end (SIGTERM) and when
# the compositor goes away under it: servers stopped, work folder gone.
#   wayland_test.sh SITEBOX_EXE SOURCE_DIR
set -euo pipefail
exe=$1 src=$2
# 77: CTest's skip code, so a machine without weston shows the test as not run.
command -v weston >/dev/null || { echo "weston is not installed: skipped"; exit 77; }
work=$(mktemp -d)
weston_pid="" launcher=""
trap '[ -n "$launcher" ] && kill -KILL "$launcher" 2>/dev/null; [ -n "$weston_pid" ] && kill "$weston_pid" 2>/dev/null; pkill -KILL -f "^$work/product/" 2>/dev/null || true; rm -rf "$work"' EXIT
fail() { echo "FAIL [$case]: $*" >&2; cat "$work/trace" >&2 || true; tail -5 "$work/weston.log" >&2 || true; exit 1; }
. "$src/tests/gui/ending.sh"
until_true() { # TENTHS COMMAND...
  local n=$1; shift
  for _ in $(seq "$n"); do "$@" && return 0; sleep 0.1; done
  return 1
}

SITEBOX_EXE=$exe "$src/tools/make-product" "$work/product" >/dev/null
unset DISPLAY DBUS_SESSION_BUS_ADDRESS || true
export XDG_RUNTIME_DIR=$work/run GDK_BACKEND=wayland WAYLAND_DISPLAY=sitebox-test
mkdir -m 700 "$XDG_RUNTIME_DIR"
export TMPDIR=$work/tmp
mkdir -p "$TMPDIR"

# case     how it ends
for case in signal compositor-gone; do
  weston --backend=headless-backend.so --socket="$WAYLAND_DISPLAY" --idle-time=0 \
    >"$work/weston.log" 2>&1 &
  weston_pid=$!
  until_true 100 test -S "$XDG_RUNTIME_DIR/$WAYLAND_DISPLAY" || fail "weston did not start"
  SITEBOX_TRACE=1 SITEBOX_SHOWCMD=6005 "$work/product/sitebox" 2>"$work/trace" &
  launcher=$!
  until_true 900 grep -q ' load-finished ' "$work/trace" || fail "no first page"
  grep -q ' splash-shown ' "$work/trace" || fail "no splash"
  # The compositor decides whether the window is activated; the splash goes
  # after the first page either way.
  until_true 100 grep -q ' splash-closed' "$work/trace" || fail "the splash stayed after the first page"
  pgrep -f "^$work/product/bin/Apache/Apache" >/dev/null || fail "no web server"
  [ -n "$(ls -A "$TMPDIR")" ] || fail "no work folder"
  case $case in
    signal) kill -TERM "$launcher" ;;
    compositor-gone) kill "$weston_pid"; wait "$weston_pid" 2>/dev/null || true; weston_pid="" ;;
  esac
  ends_in_order "$launcher" 600 "$work/product" "$work/trace" "$TMPDIR" child
  launcher=""
  if [ -n "$weston_pid" ]; then kill "$weston_pid"; wait "$weston_pid" 2>/dev/null || true; fi
  weston_pid=""
  echo "ok: $case"
done
echo "wayland test passed"
