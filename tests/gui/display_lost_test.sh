#!/usr/bin/env bash
# The display going away under the running product (the session ends, the X
# server dies) still ends it in order: servers stopped, work folder gone.
#   display_lost_test.sh SITEBOX_EXE SOURCE_DIR
set -euo pipefail
exe=$1 src=$2
work=$(mktemp -d)
xpid=""
trap '[ -n "$xpid" ] && kill "$xpid" 2>/dev/null; pkill -KILL -f "^$work/product/" 2>/dev/null || true; rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; cat "$work/trace" >&2 || true; exit 1; }
. "$src/tests/gui/ending.sh"

SITEBOX_EXE=$exe "$src/tools/make-product" "$work/product" >/dev/null
exec {fd}< <(Xvfb -displayfd 1 -screen 0 1024x768x24 -nolisten tcp 2>/dev/null & echo "pid $!")
read -r line <&$fd; xpid=${line#pid }
read -r num <&$fd
unset WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS || true
export TMPDIR=$work/tmp
mkdir -p "$TMPDIR"
DISPLAY=:$num GDK_BACKEND=x11 SITEBOX_TRACE=1 "$work/product/sitebox" 2>"$work/trace" &
starter=$!
for _ in $(seq 600); do grep -q ' load-finished ' "$work/trace" && break; sleep 0.1; done
grep -q ' load-finished ' "$work/trace" || fail "no first page"
pgrep -f "^$work/product/bin/Apache/Apache" >/dev/null || fail "no web server"
[ -n "$(ls -A "$TMPDIR")" ] || fail "no work folder"

launcher=$(pgrep -xf "$work/product/sitebox" | head -1)
[ -n "$launcher" ] || fail "launcher gone"
kill "$xpid"
xpid=""
ends_in_order "$launcher" 200 "$work/product" "$work/trace" "$TMPDIR"
# The first start only re-launched the product and ended.
rc=0
wait "$starter" || rc=$?
[ "$rc" -eq 0 ] || fail "the first start's exit status is $rc"
echo "display-lost test passed"
