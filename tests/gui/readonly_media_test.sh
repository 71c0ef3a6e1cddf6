#!/usr/bin/env bash
# The product run from read-only media, with its window: the tray's Server
# settings and Down Size, which write into the program folder, are greyed
# out, and the other commands are not. The program folder is made read-only
# by a read-only bind mount in a mount namespace of the test's own (root
# only); the menu is read through the test's StatusNotifier watcher. Run as
#   with-desktop dbus-run-session -- readonly_media_test.sh SITEBOX_EXE SOURCE_DIR
set -euo pipefail
exe=$1 src=$2
if [ -z "${SITEBOX_TEST_IN_NAMESPACE:-}" ]; then
  if [ "$(id -u)" != 0 ]; then
    echo "SKIP: a read-only bind mount needs root" >&2
    exit 77
  fi
  if ! unshare -m --propagation private true 2>/dev/null; then
    echo "SKIP: no mount namespace can be made here" >&2
    exit 77
  fi
  exec unshare -m --propagation private env SITEBOX_TEST_IN_NAMESPACE=1 "$0" "$@"
fi
work=$(mktemp -d)
launcher="" watcher=""
trap '[ -n "$watcher" ] && kill "$watcher" 2>/dev/null; [ -n "$launcher" ] && kill -KILL "$launcher" 2>/dev/null; pkill -KILL -f "^$work/product/" 2>/dev/null || true; umount "$work/product" 2>/dev/null || true; rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; cat "$work/trace" >&2 || true; exit 1; }
. "$src/tests/gui/ending.sh"
sni() { /usr/bin/python3 "$src/tests/gui/status_notifier.py" "$@"; }
until_true() { # TENTHS COMMAND...
  local n=$1; shift
  for _ in $(seq "$n"); do "$@" && return 0; sleep 0.1; done
  return 1
}
[ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ] || fail "no session bus (run under dbus-run-session)"

SITEBOX_EXE=$exe "$src/tools/make-product" --no-mysql "$work/product" >/dev/null
mount --bind "$work/product" "$work/product"
mount -o remount,bind,ro "$work/product"
touch "$work/product/probe" 2>/dev/null && fail "the program folder is still writable"
export TMPDIR=$work/tmp
mkdir -p "$TMPDIR"
/usr/bin/python3 "$src/tests/gui/status_notifier.py" watch "$work/items" & watcher=$!
SITEBOX_TRACE=1 SITEBOX_SHOWCMD=6005 "$work/product/sitebox" 2>"$work/trace" &
launcher=$!
until_true 600 grep -q ' load-finished ' "$work/trace" || fail "no first page"
until_true 100 grep -q ' tray-icon status-notifier' "$work/trace" || fail "no status-notifier icon"
sni show "$work/items" | tee "$work/shown"
for label in '服务器设置(_S)' '_Down Size...'; do
  grep -qF "  $label  (greyed out)" "$work/shown" || fail "$label is not greyed out"
done
for label in '显示/隐藏主窗口(_O)' '帮助主题(_H)' '联系我们(_C)' '软件主页(_W)' '退出(_X)' '_About...'; do
  grep -qxE " +[0-9]+  $(printf '%s' "$label" | sed 's/[.()]/\\&/g')" "$work/shown" ||
    fail "$label is missing or greyed out"
done

sni click "$work/items" '退出(_X)'
ends_in_order "$launcher" 600 "$work/product" "$work/trace" "$TMPDIR" child
launcher=""
echo "read-only media test passed"
