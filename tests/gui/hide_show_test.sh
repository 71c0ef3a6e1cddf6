#!/usr/bin/env bash
# The main window after the tray hides and shows it, and after a message box
# of another process closes over it (run through with-desktop, on a session
# bus of its own for the accessibility tree):
#   with-desktop dbus-run-session -- hide_show_test.sh SITEBOX_EXE SOURCE_DIR
# Five times hidden and shown with the tray's 显示/隐藏主窗口, the toolbar's
# buttons and address box stand where they stood (their extents in the
# accessibility tree) and the window looks as it did (a screenshot compared).
# A tool's failure from the desktop shows its box over the window, and once
# it is closed nothing of it stays there; the same failure in a terminal
# (a pseudo-terminal, the display set) ends at once without a box.
# SITEBOX_SHOTS=DIR keeps the screenshots there.
set -euo pipefail
exe=$1 src=$2
for tool in xdotool xwininfo import compare script; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done
. "$src/tests/gui/accessibility.sh"
need_accessibility
work=$(mktemp -d)
trap 'pkill -KILL -f "^$work/product/" 2>/dev/null || true; rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; tail -20 "$work/trace" >&2 || true; exit 1; }
shots=${SITEBOX_SHOTS:-$work/shots}
mkdir -p "$shots"

SITEBOX_EXE=$exe "$src/tools/make-product" "$work/product" >/dev/null
mkdir "$work/cache" "$work/share" "$work/tmp"
TMPDIR=$work/tmp XDG_CACHE_HOME=$work/cache XDG_DATA_HOME=$work/share SITEBOX_TRACE=1 \
  "$work/product/sitebox" 2>"$work/trace" &
for _ in $(seq 600); do grep -q ' tray-icon' "$work/trace" && break; sleep 0.1; done
grep -q ' tray-icon' "$work/trace" || fail "no tray icon"
launcher=$(pgrep -xf "$work/product/sitebox" | head -1)
[ -n "$launcher" ] || fail "launcher gone"
. "$src/tests/gui/tray.sh"

window() { xdotool search --onlyvisible --name '^Sitebox demo$' 2>/dev/null | head -1; }
extents() { toolbar_extents "$launcher"; }
# The window's picture as the screen shows it, the pointer moved away first
# (a button under it is drawn lit).
shot() { # NAME
  local w geometry
  w=$(window)
  [ -n "$w" ] || fail "no main window for $1"
  geometry=$(xwininfo -id "$w" | awk '/Absolute upper-left X/{x=$4} /Absolute upper-left Y/{y=$4}
    /Width:/{w=$2} /Height:/{h=$2} END{print w "x" h "+" x "+" y}')
  xdotool mousemove 0 767
  sleep 0.5
  import -window root -crop "$geometry" +repage "$shots/$1.png"
}
# Pixels that differ beyond a small fuzz: the address box's blinking caret
# is a few dozen; a misplaced part or a rectangle left behind, thousands.
differs() { # A B
  local n
  n=$(compare -metric AE -fuzz 1% "$shots/$1.png" "$shots/$2.png" null: 2>&1 || true)
  [ "${n%% *}" -gt 300 ] 2>/dev/null
}
steady() { # the extents, once two readings agree
  local a b
  a=$(extents) || true
  for _ in $(seq 50); do
    sleep 0.2
    b=$(extents) || true
    [ -n "$b" ] && [ "$a" = "$b" ] && { echo "$b"; return 0; }
    a=$b
  done
  return 1
}

for _ in $(seq 100); do extents >/dev/null 2>&1 && break; sleep 0.2; done
before=$(steady) || fail "the toolbar is not in the accessibility tree"
grep -q '转到' <<<"$before" || fail "no Go button in the tree: $before"
shot before-hide

for i in 1 2 3 4 5; do
  tray_key "$launcher" o
  for _ in $(seq 100); do [ -z "$(window)" ] && break; sleep 0.1; done
  [ -z "$(window)" ] || fail "round $i: the tray did not hide the window"
  tray_key "$launcher" o
  for _ in $(seq 100); do [ -n "$(window)" ] && break; sleep 0.1; done
  [ -n "$(window)" ] || fail "round $i: the tray did not show the window again"
  now=$(steady) || fail "round $i: the toolbar is not in the accessibility tree"
  [ "$now" = "$before" ] || fail "round $i: the toolbar moved:
$(diff <(echo "$before") <(echo "$now"))"
  shot "after-show-$i"
  differs before-hide "after-show-$i" && fail "round $i: the window looks other than before"
done

# A tool's failure from the desktop: no terminal at all. Its box comes up
# over the window and is answered with Enter.
setsid "$work/product/sitebox" /config "$work/missing" "$work/missing.ini" </dev/null \
  >"$work/tool.out" 2>"$work/tool.err" &
tool=$!
for _ in $(seq 100); do box=$(xdotool search --onlyvisible --pid "$tool" 2>/dev/null | head -1) && [ -n "$box" ] && break; sleep 0.1; done
[ -n "${box:-}" ] || fail "the tool started from the desktop showed no box"
sleep 0.5
shot with-box
xdotool windowactivate --sync "$box" key Return
for _ in $(seq 100); do kill -0 "$tool" 2>/dev/null || break; sleep 0.1; done
kill -0 "$tool" 2>/dev/null && fail "the tool did not end after its box"
wait "$tool" && rc=0 || rc=$?
[ "$rc" = 1 ] || fail "the tool ended with $rc"
grep -q 'there is no such file' "$work/tool.err" || fail "the tool said nothing on standard error"
shot after-box
differs before-hide after-box && fail "the box left its mark in the window"

# The same in a terminal: a line, exit status 1, no box, within seconds.
start=$(date +%s)
timeout 20 script -qec "'$work/product/sitebox' /config '$work/missing' '$work/missing.ini'" \
  "$work/typescript" >/dev/null && rc=0 || rc=$?
[ "$rc" = 1 ] || fail "in a terminal the tool ended with $rc (124: it waited)"
[ $(($(date +%s) - start)) -lt 10 ] || fail "in a terminal the tool took too long"
grep -q 'there is no such file' "$work/typescript" || fail "in a terminal the tool said nothing"

kill -TERM "$launcher"
for _ in $(seq 300); do kill -0 "$launcher" 2>/dev/null || break; sleep 0.1; done
echo "hide and show test passed"
