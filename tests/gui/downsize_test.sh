#!/usr/bin/env bash
# The tray's Down Size on a product without a database server, on a desktop
# (run through with-desktop): the dialog offers what the product has; ticking
# GD and confirming starts the worker and ends the launcher; the product comes
# back without GD, and its dialog no longer offers it.
#   downsize_test.sh SITEBOX_EXE SOURCE_DIR
set -euo pipefail
exe=$1 src=$2
work=$(mktemp -d)
stop_all() {
  for pid in $(pgrep -f "^$work/product/" 2>/dev/null); do kill -KILL "$pid" 2>/dev/null || true; done
}
trap 'stop_all; rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; cat "$work/trace" >&2 || true; exit 1; }
count() { grep -c " $1" "$work/trace" || true; }
wait_count() {  # wait_count EVENT N: until the trace holds EVENT N times
  for _ in $(seq 600); do [ "$(count "$1")" -ge "$2" ] && return 0; sleep 0.1; done
  fail "no $1 number $2"
}
launcher() { pgrep -xf "$work/product/sitebox" | head -1; }

. "$src/tests/gui/tray.sh"
# The tray menu of the running launcher, then its Down Size item.
open_down_size() { tray_key "$(launcher)" d; }

# Clicks the dialog at client coordinates X Y.
click_dialog() {
  local w ox oy
  w=$(xdotool search --onlyvisible --name '^Down Size$' | head -1)
  [ -n "$w" ] || fail "no Down Size window"
  ox=$(xwininfo -id "$w" | awk '/Absolute upper-left X/{print $4}')
  oy=$(xwininfo -id "$w" | awk '/Absolute upper-left Y/{print $4}')
  xdotool mousemove $((ox + $1)) $((oy + $2)) click 1
  sleep 0.3
}

SITEBOX_EXE=$exe "$src/tools/make-product" --no-mysql "$work/product" >/dev/null
[ -f "$work/product/bin/php/ext/gd.so" ] || fail "the product has no GD to delete (php-gd missing)"
echo "extension=gd" >>"$work/product/bin/php/php.ini"
SITEBOX_TRACE=1 "$work/product/sitebox" 2>"$work/trace" &
wait_count load-finished 1
wait_count tray-icon 1
first=$(launcher)

open_down_size
wait_count downsize-offered 1
offered=$(grep ' downsize-offered' "$work/trace" | tail -1)
case "$offered" in *chkMySQL*) fail "MySQL offered without bin/mysql: $offered" ;; esac
case "$offered" in *chkGd2*) ;; *) fail "GD not offered: $offered" ;; esac
[ -n "${DOWNSIZE_SHOT:-}" ] && import -window root "$DOWNSIZE_SHOT"

click_dialog 28 155      # Delete GD
click_dialog 81 422      # OK
for _ in $(seq 50); do xdotool search --onlyvisible --name '^Confirm$' >/dev/null && break; sleep 0.1; done
confirm=$(xdotool search --onlyvisible --name '^Confirm$' | head -1)
[ -n "$confirm" ] || fail "no confirmation"
xdotool windowactivate --sync "$confirm" key alt+y

# The launcher ends, the worker deletes, and a new launcher comes.
for _ in $(seq 300); do kill -0 "$first" 2>/dev/null || break; sleep 0.1; done
kill -0 "$first" 2>/dev/null && fail "the launcher still runs after Yes"
wait_count load-finished 2
[ -f "$work/product/bin/php/ext/gd.so" ] && fail "gd.so still there"
grep -qx ';extension=gd' "$work/product/bin/php/php.ini" || fail "php.ini still loads GD"
wait_count tray-icon 2

open_down_size
wait_count downsize-offered 2
offered=$(grep ' downsize-offered' "$work/trace" | tail -1)
case "$offered" in *chkGd2*) fail "GD offered after its deletion: $offered" ;; esac
case "$offered" in *chkMbstring*) ;; *) fail "mbstring no longer offered: $offered" ;; esac
click_dialog 161 422     # Cancel
sleep 0.5
second=$(launcher)
[ -n "$second" ] || fail "Cancel ended the launcher"
kill -TERM "$second"
for _ in $(seq 200); do kill -0 "$second" 2>/dev/null || break; sleep 0.1; done
kill -0 "$second" 2>/dev/null && fail "the launcher did not end"
echo "down-size test passed"
