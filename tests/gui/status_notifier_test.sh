#!/usr/bin/env bash
# The tray icon where the desktop has a StatusNotifier watcher, with the
# test's own watcher (status_notifier.py) on a private session bus. Run as
#   with-desktop dbus-run-session -- status_notifier_test.sh SITEBOX_EXE SOURCE_DIR
# The product starts before any watcher, with the desktop's XEmbed tray host
# only; a watcher that appears later gets the item registered (and the
# XEmbed icon goes), as does a watcher that restarts. Through the watcher:
# the title, the icon and the menu read with GetLayout (printed), Activate
# toggles the window, and the menu's Exit ends the product in order.
set -euo pipefail
exe=$1 src=$2
work=$(mktemp -d)
launcher="" watcher=""
trap '[ -n "$watcher" ] && kill "$watcher" 2>/dev/null; [ -n "$launcher" ] && kill -KILL "$launcher" 2>/dev/null; pkill -KILL -f "^$work/product/" 2>/dev/null || true; rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; cat "$work/trace" >&2 || true; exit 1; }
. "$src/tests/gui/ending.sh"
sni() { /usr/bin/python3 "$src/tests/gui/status_notifier.py" "$@"; }
visible() { xdotool search --onlyvisible --name '^Sitebox demo$' >/dev/null 2>&1; }
until_true() { # TENTHS COMMAND...
  local n=$1; shift
  for _ in $(seq "$n"); do "$@" && return 0; sleep 0.1; done
  return 1
}
registered() { [ -f "$work/items" ] && [ "$(wc -l <"$work/items")" -ge "$1" ]; }
[ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ] || fail "no session bus (run under dbus-run-session)"

SITEBOX_EXE=$exe "$src/tools/make-product" "$work/product" >/dev/null
# The configured title, which the item shows as its title and tooltip.
printf '[INI]\ntitle=Sitebox tray\nport=8080\nip=127.0.0.1\nbrand=0\nfullscreen=0\n' >"$work/config.ini"
cp "$work/product/sitebox" "$work/pristine"
"$work/pristine" /config "$work/product/sitebox" "$work/config.ini"
export TMPDIR=$work/tmp
mkdir -p "$TMPDIR"
SITEBOX_TRACE=1 SITEBOX_SHOWCMD=6005 "$work/product/sitebox" 2>"$work/trace" &
launcher=$!
until_true 600 grep -q ' load-finished ' "$work/trace" || fail "no first page"
until_true 100 grep -q ' tray-icon$' "$work/trace" || fail "no XEmbed icon without a watcher"

# A watcher appears: the item registers with it and the XEmbed icon goes.
/usr/bin/python3 "$src/tests/gui/status_notifier.py" watch "$work/items" & watcher=$!
until_true 100 registered 1 || fail "the item did not register"
until_true 50 grep -q ' tray-icon status-notifier' "$work/trace" || fail "no status-notifier icon"
sni show "$work/items" | tee "$work/shown"
grep -qx 'title: Sitebox tray' "$work/shown" || fail "title"
grep -qx 'tooltip: Sitebox tray' "$work/shown" || fail "tooltip"
grep -q '^icon: [0-9]' "$work/shown" || fail "no icon picture"
for label in '显示/隐藏主窗口(_O)' '服务器设置(_S)' '帮助主题(_H)' '联系我们(_C)' '软件主页(_W)' \
  '退出(_X)' '_Down Size...' '_About...'; do
  grep -qF "  $label" "$work/shown" || fail "menu item $label missing"
done
[ "$(grep -c -- '----' "$work/shown")" = 3 ] || fail "three separators expected"

# A left click hides the window, the next one (after the double-click time)
# shows it again.
visible || fail "no main window"
sni activate "$work/items"
until_true 50 bash -c '! xdotool search --onlyvisible --name "^Sitebox demo\$" >/dev/null 2>&1' ||
  fail "Activate did not hide the window"
sleep 1
sni activate "$work/items"
until_true 50 visible || fail "Activate did not show the window again"

# The panel restarts: the item registers with the new watcher.
kill "$watcher"; wait "$watcher" 2>/dev/null || true
/usr/bin/python3 "$src/tests/gui/status_notifier.py" watch "$work/items" & watcher=$!
until_true 100 registered 2 || fail "no registration with a new watcher"

# Exit from the host's menu.
sni click "$work/items" '退出(_X)'
ends_in_order "$launcher" 600 "$work/product" "$work/trace" "$TMPDIR" child
launcher=""
echo "status-notifier test passed"
