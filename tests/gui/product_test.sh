#!/usr/bin/env bash
# The product end to end on a desktop (run through with-desktop): the splash
# shows while the servers start and is gone after the first page, the demo
# page shows in the main window with the tray icon, a second start shows the
# window hidden in the tray, and the tray's Exit ends everything: servers
# stopped, work folder gone, and nothing of the site's browsing left in the
# user's folders but the product's own folder of the site's data (cookies,
# storage).
#   product_test.sh SITEBOX_EXE SOURCE_DIR
set -euo pipefail
exe=$1 src=$2
work=$(mktemp -d)
trap 'pkill -KILL -f "^$work/product/" 2>/dev/null || true; rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; cat "$work/trace" >&2 || true; exit 1; }

SITEBOX_EXE=$exe "$src/tools/make-product" "$work/product" >/dev/null
mkdir "$work/cache" "$work/share" "$work/tmp"
. "$src/tests/gui/ending.sh"
desktop_baseline "$(dirname "$exe")/sitebox_desktop_services" "$work/cache" "$work/share"
TMPDIR=$work/tmp XDG_CACHE_HOME=$work/cache XDG_DATA_HOME=$work/share SITEBOX_TRACE=1 "$work/product/sitebox" \
  2>"$work/trace" &
for _ in $(seq 600); do grep -q ' load-finished ' "$work/trace" && break; sleep 0.1; done
grep -q ' load-finished ' "$work/trace" || fail "no first page"
grep -q ' splash-shown ' "$work/trace" || fail "no splash"
for _ in $(seq 100); do grep -q ' splash-closed' "$work/trace" && break; sleep 0.1; done
grep -q ' splash-closed' "$work/trace" || fail "splash not closed after the first page"
grep -q ' title Sitebox demo' "$work/trace" || fail "demo page title not in the caption"
for _ in $(seq 300); do grep -q ' tray-icon' "$work/trace" && break; sleep 0.1; done
grep -q ' tray-icon' "$work/trace" || fail "no tray icon"
launcher=$(pgrep -xf "$work/product/sitebox" | head -1)
[ -n "$launcher" ] || fail "launcher gone"
xdotool search --onlyvisible --name '^Sitebox demo$' >/dev/null || fail "no main window"
pgrep -f "^$work/product/bin/Apache/Apache" >/dev/null || fail "no web server"

# Minimised, the window goes into the tray; starting the product again brings
# it back, and that start ends by itself, leaving the one launcher.
visible() { xdotool search --onlyvisible --name '^Sitebox demo$' >/dev/null; }
xdotool windowminimize "$(xdotool search --onlyvisible --name '^Sitebox demo$' | head -1)"
for _ in $(seq 100); do visible || break; sleep 0.1; done
visible && fail "the minimised window did not go into the tray"
TMPDIR=$work/tmp XDG_CACHE_HOME=$work/cache XDG_DATA_HOME=$work/share SITEBOX_TRACE=1 "$work/product/sitebox" \
  2>"$work/trace-again"
for _ in $(seq 100); do visible && break; sleep 0.1; done
visible || { cat "$work/trace-again" >&2; fail "starting again did not show the window"; }
grep -q ' show-requested' "$work/trace" || fail "the launcher did not hear the second start"
for _ in $(seq 100); do [ "$(pgrep -cxf "$work/product/sitebox")" = 1 ] && break; sleep 0.1; done
[ "$(pgrep -cxf "$work/product/sitebox")" = 1 ] || fail "the second start did not end"
grep -q ' second-instance asked-to-show' "$work/trace-again" || fail "the second start did not ask"

# Exit from the tray menu.
. "$src/tests/gui/tray.sh"
tray_key "$launcher" x
ends_in_order "$launcher" 200 "$work/product" "$work/trace" "$work/tmp"
# Of ours only the site's data folder stays (its cookies and storage), named
# like the work folder; what the desktop's own services keep is no concern.
hash=$(printf %s "$(realpath "$work/product/sitebox")" | md5sum | cut -d' ' -f1)
left=$(product_leftovers "$work/share/sitebox")
[ -z "$left" ] || fail "left in the user's folders: $left"
[ "$(ls -A "$work/share/sitebox")" = "$hash" ] || fail "not just the site's data folder in sitebox"
echo "product test passed"
