#!/usr/bin/env bash
# A rebranded product whose Config.ini holds a port that is no number (run
# through with-desktop, on a session bus of its own for the accessibility
# tree):
#   with-desktop dbus-run-session -- bad_config_test.sh SITEBOX_EXE SOURCE_DIR
# The message names the key and the file; the window behind it bears the
# product's title and its own toolbar (no 收藏夹, no Rebrand); once the box is
# closed the product ends in order. SITEBOX_SHOTS=DIR keeps the screenshot.
set -euo pipefail
exe=$1 src=$2
for tool in xdotool import; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done
. "$src/tests/gui/accessibility.sh"
need_accessibility
work=$(mktemp -d)
trap 'pkill -KILL -f "^$work/product/" 2>/dev/null || true; rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; tail -20 "$work/trace" >&2 || true; exit 1; }
shots=${SITEBOX_SHOTS:-$work}
. "$src/tests/gui/ending.sh"

SITEBOX_EXE=$exe "$src/tools/make-product" "$work/product" >/dev/null
printf '[INI]\r\ntitle=Bad Port Shop\r\nport=abc\r\nip=127.0.0.1\r\nbrand=1\r\nshowsplash=0\r\n' >"$work/Config.ini"
cp "$work/product/sitebox" "$work/product/sitebox.new"
"$work/product/sitebox" /config "$work/product/sitebox.new" "$work/Config.ini" || fail "/config failed"
mv "$work/product/sitebox.new" "$work/product/sitebox"
mkdir "$work/cache" "$work/share" "$work/tmp"
TMPDIR=$work/tmp XDG_CACHE_HOME=$work/cache XDG_DATA_HOME=$work/share SITEBOX_TRACE=1 \
  "$work/product/sitebox" 2>"$work/trace" &
for _ in $(seq 600); do grep -q '^sitebox: ' "$work/trace" && break; sleep 0.1; done
message="The value of port in Config.ini cannot be used: 'abc' is not a valid integer value."
grep -qxF "sitebox: $message" "$work/trace" || fail "not the message that names port and Config.ini"
launcher=$(pgrep -xf "$work/product/sitebox" | head -1)
[ -n "$launcher" ] || fail "the launcher ended without its box"
for _ in $(seq 100); do xdotool search --onlyvisible --name '^Bad Port Shop$' >/dev/null 2>&1 && break; sleep 0.1; done
xdotool search --onlyvisible --name '^Bad Port Shop$' >/dev/null || fail "no window with the product's title"
box=
for _ in $(seq 100); do
  for w in $(xdotool search --onlyvisible --pid "$launcher" 2>/dev/null); do
    [ "$(xdotool getwindowname "$w")" = "Bad Port Shop" ] || box=$w
  done
  [ -n "$box" ] && break
  sleep 0.1
done
[ -n "$box" ] || fail "no message box"
toolbar=
for _ in $(seq 100); do
  toolbar=$(toolbar_extents "$launcher" 2>/dev/null) && break
  sleep 0.2
done
grep -q ' 主页 ' <<<"$toolbar" || fail "no toolbar behind the box: $toolbar"
grep -qE ' (收藏夹|Rebrand) ' <<<"$toolbar" && fail "the kit's toolbar in a rebranded product: $toolbar"
sleep 0.5
import -window root "$shots/bad-port.png"
xdotool windowactivate --sync "$box" key Return
ends_in_order "$launcher" 300 "$work/product" "$work/trace" "$work/tmp"
echo "bad config test passed"
