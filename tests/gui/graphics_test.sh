#!/usr/bin/env bash
# Awkward graphics and bare X servers. Each case has an X server of its own.
#   no-egl    The graphics driver's libraries cannot be loaded (Mesa's loader
#             pointed at an empty folder), where WebKit would abort the
#             launcher: the product comes up, its window is drawn (the page,
#             or where the engine cannot draw at all, the window's own
#             explanation) and it ends in order.
#   abort     The launcher aborts (SIGABRT) with its site shown: its servers
#             go with it, and the next start clears the folder it left, then
#             ends in order itself.
#   no-wm     No window manager: the main window covers the screen.
# Screenshots go to $GRAPHICS_SHOTS (a folder) when it is set.
#   graphics_test.sh SITEBOX_EXE SOURCE_DIR
set -euo pipefail
exe=$1 src=$2
for tool in Xvfb openbox xdotool xwininfo import convert; do
  command -v "$tool" >/dev/null || { echo "$tool is not installed: skipped"; exit 77; }
done
work=$(mktemp -d)
xpid="" wmpid="" launcher=""
stop_display() {
  if [ -n "$wmpid" ]; then kill "$wmpid" 2>/dev/null; wait "$wmpid" 2>/dev/null || true; fi
  # The X server is no child of this shell (it was started in a process
  # substitution): its end is waited for by looking.
  if [ -n "$xpid" ]; then
    kill "$xpid" 2>/dev/null || true
    for _ in $(seq 50); do kill -0 "$xpid" 2>/dev/null || break; sleep 0.1; done
  fi
  wmpid="" xpid=""
}
trap '[ -n "$launcher" ] && kill -KILL "$launcher" 2>/dev/null; stop_display; pkill -KILL -f "^$work/product/" 2>/dev/null || true; rm -rf "$work"' EXIT
fail() { echo "FAIL [$case]: $*" >&2; cat "$work/trace" >&2 || true; exit 1; }
. "$src/tests/gui/ending.sh"
until_true() { # TENTHS COMMAND...
  local n=$1; shift
  for _ in $(seq "$n"); do "$@" && return 0; sleep 0.1; done
  return 1
}

# start_display WM: an X server of 1024x768 and, with WM=wm, openbox on it.
start_display() {
  exec {fd}< <(Xvfb -displayfd 1 -screen 0 1024x768x24 -nolisten tcp 2>/dev/null & echo "pid $!")
  read -r line <&$fd; xpid=${line#pid }
  read -r num <&$fd
  export DISPLAY=:$num
  if [ "$1" = wm ]; then
    openbox >/dev/null 2>&1 & wmpid=$!
    until_true 100 sh -c 'xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"' ||
      fail "no window manager"
  fi
}

# start_product [VAR=VALUE...]: the launcher itself (the first start's marker
# set), its trace in $work/trace.
start_product() {
  env "$@" SITEBOX_TRACE=1 SITEBOX_SHOWCMD=6005 "$work/product/sitebox" 2>"$work/trace" &
  launcher=$!
}

# main_window: the launcher's largest visible window.
main_window() {
  local best="" area=0 w g
  for w in $(xdotool search --onlyvisible --pid "$launcher" 2>/dev/null); do
    g=$(xdotool getwindowgeometry "$w" | awk '/Geometry/{split($2, s, "x"); print s[1] * s[2]}')
    [ "${g:-0}" -gt "$area" ] && { area=$g; best=$w; }
  done
  [ -n "$best" ] && echo "$best"
}

# drawn WINDOW NAME: a screenshot of the window (kept as NAME) shows more than
# one flat colour in its middle band, where the page or the explanation is,
# within ten seconds. A finished load is not yet a painted page: WebKit's web
# process lays the page out and hands the picture to the window afterwards,
# which on a busy machine came 0.3 to 0.7 s after the load had finished, the
# band one flat colour until then. So the band is looked at until it is
# painted, and only a window that stays blank fails.
drawn() {
  local shot=$work/$2.png colours started=$SECONDS
  for _ in $(seq 50); do
    import -window "$1" "$shot"
    colours=$(convert "$shot" -gravity center -crop 100%x40%+0+0 +repage -format %k info:)
    [ "$colours" -gt 2 ] && break
    sleep 0.2
  done
  [ -n "${GRAPHICS_SHOTS:-}" ] && cp "$shot" "$GRAPHICS_SHOTS/$2.png"
  echo "$2: $colours colours in the middle band (after $((SECONDS - started)) s)"
  [ "$colours" -gt 2 ]
}

SITEBOX_EXE=$exe "$src/tools/make-product" "$work/product" >/dev/null
unset WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS || true
export GDK_BACKEND=x11 TMPDIR=$work/tmp
mkdir -p "$TMPDIR" "$work/empty"

case=no-egl
start_display wm
# Mesa finds no driver at all, not even its software one: without the
# launcher's probe WebKit ends it with "Could not create surfaceless EGL
# display: EGL_NOT_INITIALIZED. Aborting...".
start_product LIBGL_DRIVERS_PATH="$work/empty" GBM_BACKENDS_PATH="$work/empty"
until_true 900 grep -qE ' (load-finished|no-page) ' "$work/trace" || fail "neither a page nor the window's explanation"
grep -q ' graphics no-egl' "$work/trace" || fail "the probe did not find EGL broken"
kill -0 "$launcher" 2>/dev/null || fail "the launcher ended"
until_true 100 grep -q ' splash-closed' "$work/trace" || fail "the splash stayed"
win=$(until_true 100 main_window >/dev/null && main_window) || fail "no main window"
drawn "$win" gfx-no-egl || fail "the window is blank"
[ -n "$(ls -A "$TMPDIR")" ] || fail "no work folder"
kill -TERM "$launcher"
ends_in_order "$launcher" 600 "$work/product" "$work/trace" "$TMPDIR" child
launcher=""
stop_display
echo "ok: $case"

case=abort
start_display wm
start_product
until_true 900 grep -q ' load-finished ' "$work/trace" || fail "no first page"
until_true 100 pgrep -f "^$work/product/bin/Apache/Apache" >/dev/null || fail "no web server"
kill -ABRT "$launcher"
wait "$launcher" 2>/dev/null || true
launcher=""
# The parent-death signal ends the servers.
until_true 300 sh -c "! pgrep -f '^$work/product/bin/' >/dev/null" || fail "servers outlived the launcher"
[ -n "$(ls -A "$TMPDIR")" ] || fail "nothing left to clear: the case shows nothing"
start_product
until_true 900 grep -q ' load-finished ' "$work/trace" || fail "no first page after the abort"
grep -q ' dead-run-cleared ' "$work/trace" || fail "the dead run's work folder was not cleared"
kill -TERM "$launcher"
ends_in_order "$launcher" 600 "$work/product" "$work/trace" "$TMPDIR" child
launcher=""
stop_display
echo "ok: $case"

case=no-wm
start_display none
start_product
until_true 900 grep -q ' load-finished ' "$work/trace" || fail "no first page"
win=$(until_true 100 main_window >/dev/null && main_window) || fail "no main window"
# Its outer frame is the window itself (no manager adds one): position and
# size as xwininfo reports them, "X Y W H".
place() { xwininfo -id "$win" | awk '/Absolute upper-left X/{x=$4} /Absolute upper-left Y/{y=$4}
  /Width:/{w=$2} /Height:/{h=$2} END{print x, y, w, h}'; }
covers() { [ "$(place)" = "0 0 1024 768" ]; }
until_true 50 covers || fail "the main window does not cover the screen: $(place)"
drawn "$win" gfx-no-wm || fail "the window is blank"
kill -TERM "$launcher"
ends_in_order "$launcher" 600 "$work/product" "$work/trace" "$TMPDIR" child
launcher=""
stop_display
echo "ok: $case"
echo "graphics test passed"
