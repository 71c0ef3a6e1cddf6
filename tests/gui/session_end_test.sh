#!/usr/bin/env bash
# The end of the session (SIGTERM, SIGHUP) reaches the product whatever it
# shows at that moment, and it ends in order: servers stopped, work folder
# gone. Run through with-desktop.
#   session_end_test.sh SITEBOX_EXE SOURCE_DIR
# Cases, one product run each:
#   error-box  Config.ini's port is no number: the error box shows, the
#              splash is gone by then (it would stay above the box), and the
#              end comes while the box waits for its click
#   about      the About box is open from the tray menu
#   settings   the server settings dialog is open from the tray menu
#   old-system the system reports a kernel older than the build needs: the
#              refusal shows in the error box, not only on standard error,
#              and nothing of the product starts
# SITEBOX_SCREENSHOTS=DIR keeps a picture of the screen of each case.
set -euo pipefail
exe=$1 src=$2
work=$(mktemp -d)
launcher=""
trap '[ -n "$launcher" ] && kill -KILL "$launcher" 2>/dev/null; pkill -KILL -f "^$work/product/" 2>/dev/null || true; rm -rf "$work"' EXIT
fail() { echo "FAIL [$case]: $*" >&2; cat "$work/trace" >&2 || true; exit 1; }
wait_trace() { # EVENT TENTHS
  for _ in $(seq "$2"); do grep -q " $1" "$work/trace" && return 0; sleep 0.1; done
  return 1
}
wait_window() { # NAME TENTHS
  for _ in $(seq "$2"); do xdotool search --onlyvisible --name "$1" >/dev/null 2>&1 && return 0
    sleep 0.1; done
  return 1
}
splash_runs() { pgrep -f "^$work/product/sitebox splash" >/dev/null; }
shot() {
  [ -n "${SITEBOX_SCREENSHOTS:-}" ] || return 0
  mkdir -p "$SITEBOX_SCREENSHOTS"
  import -window root "$SITEBOX_SCREENSHOTS/session-end-$case.png" 2>/dev/null || true
}
. "$src/tests/gui/tray.sh"
. "$src/tests/gui/ending.sh"

SITEBOX_EXE=$exe "$src/tools/make-product" "$work/product" >/dev/null
cp "$work/product/sitebox" "$work/pristine"
export TMPDIR=$work/tmp
mkdir -p "$TMPDIR"

# case  Config.ini port  what opens it  window it shows  end signal
cases=(
  "error-box abc  -  ^Error$        TERM"
  "about     8080 a  ^About$        TERM"
  "settings  8080 s  ^服务器设置$  HUP"
)
for row in "${cases[@]}"; do
  read -r case port key window sig <<<"$row"
  cp "$work/pristine" "$work/product/sitebox"
  printf '[INI]\ntitle=Sitebox demo\nport=%s\nip=127.0.0.1\nbrand=0\nfullscreen=0\n' "$port" \
    >"$work/config.ini"
  "$work/pristine" /config "$work/product/sitebox" "$work/config.ini"
  SITEBOX_TRACE=1 SITEBOX_SHOWCMD=6005 "$work/product/sitebox" 2>"$work/trace" &
  launcher=$!
  if [ "$key" = - ]; then
    wait_window "$window" 600 || fail "no error box"
    # Two seconds after the box shows, at the latest, no splash is over it.
    for _ in $(seq 20); do splash_runs || break; sleep 0.1; done
    splash_runs && fail "the splash still runs over the error box"
    grep -q "is not a valid integer" "$work/trace" || fail "the error is not reported"
  else
    wait_trace "load-finished " 600 || fail "no first page"
    wait_trace "tray-icon" 300 || fail "no tray icon"
    tray_key "$launcher" "$key"
    wait_window "$window" 300 || fail "the dialog did not open"
  fi
  shot
  kill -"$sig" "$launcher"
  ends_in_order "$launcher" 600 "$work/product" "$work/trace" "$TMPDIR" child
  launcher=""
  echo "ok: $case"
done
case=old-system
cp "$work/pristine" "$work/product/sitebox"
# setarch's personality makes uname report a 2.6 kernel to the product alone.
setarch "$(uname -m)" --uname-2.6 "$work/product/sitebox" 2>"$work/trace" &
launcher=$!
wait_window "^Error$" 600 || fail "no error box for the refusal"
grep -q "must be run under Linux 3.2 or later" "$work/trace" || fail "no refusal on standard error"
shot
kill -TERM "$launcher"
for _ in $(seq 100); do kill -0 "$launcher" 2>/dev/null || break; sleep 0.1; done
kill -0 "$launcher" 2>/dev/null && fail "the refused process still runs"
launcher=""
pgrep -f "^$work/product/" >/dev/null && fail "something of the product started"
[ -z "$(ls -A "$TMPDIR")" ] || fail "left behind: $(ls -A "$TMPDIR")"
echo "ok: $case"
echo "session-end test passed"
