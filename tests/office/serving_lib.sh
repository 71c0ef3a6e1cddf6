# shellcheck shell=bash
# What the office's serving tests share, sourced after hosts.sh with `exe`
# (the built sitebox) and `src` (the source tree) set: a product folder with
# Config.ini's ip=0.0.0.0, started as an ordinary user on host 1 of the
# desktop the test runs on, and the pairing code read off its dialog through
# the accessibility tree (the code is never traced: it is a secret). The
# product and the reader share a session bus of the user's own, started on
# host 1: the bus's sockets are abstract, so they are per network namespace.
#   serving_setup TITLE APPID   makes $work (removed at the end), the user,
#                               the product in $work/product
#   serving_start               starts it on host 1; $launcher is its pid
#   serving_code                opens 连接其他设备… from the tray; $code_now
#   serving_close_dialog        closes the dialog
#   serving_pair HOST NAME      pairs HOST through the API; prints its key
# The launcher's trace is $work/trace.
say() { echo "office: $*"; }
fail() {
  echo "FAIL: $*" >&2
  tail -30 "$work/trace" >&2 2>/dev/null
  tail -20 "$work"/tmp/*/error.log >&2 2>/dev/null
  exit 1
}
shoot() { [ -z "${SITEBOX_TEST_SHOTS:-}" ] || import -window root "$SITEBOX_TEST_SHOTS/$1"; }
# How many lines of the trace hold PATTERN; none is 0, no failure, so that
# the steps serve tests that run with set -e too.
traced_count() { grep -c -- "$1" "$work/trace" || true; }
wait_trace() { # wait_trace PATTERN TENTHS
  local i
  for ((i = 0; i < $2; i++)); do grep -q -- "$1" "$work/trace" && return 0; sleep 0.1; done
  return 1
}
serving_cleanup() {
  office_down
  rm -rf "$work"
}

serving_setup() {
  [ -n "${DISPLAY:-}" ] || office_skip "no display (run under tests/gui/with-desktop)"
  local tool
  for tool in xdotool curl avahi-browse runuser dbus-daemon; do
    command -v "$tool" >/dev/null || office_skip "$tool is missing"
  done
  /usr/bin/python3 -c 'import pyatspi' 2>/dev/null || office_skip "python3-pyatspi is not installed"
  work=$(mktemp -d /tmp/sbx-office-srv.XXXXXX)
  chmod 755 "$work"
  trap serving_cleanup EXIT INT TERM
  user=sbxoffice
  "$src/tests/support/ensure-user" "$user" >/dev/null || office_skip "cannot make the test user"
  SITEBOX_EXE=$exe "$src/tools/make-product" "$work/product" >/dev/null || fail "make-product"
  printf '[INI]\ntitle=%s\nport=8765\nip=0.0.0.0\nofficerole=server\nappid=%s\nbrand=0\nfullscreen=0\ntrayicon=1\n' "$1" "$2" \
    >"$work/config.ini"
  cp "$work/product/sitebox" "$work/pristine"
  "$work/pristine" /config "$work/product/sitebox" "$work/config.ini" || fail "/config"
  for d in tmp share cache run; do install -d -o "$user" -m 700 "$work/$d"; done
  install -m 755 "$src/tests/office/pairing_code.py" "$work/pairing_code.py"
  session_bus=
  : >"$work/trace"
  chmod 666 "$work/trace"
  server_title=$1
  server_appid=$2
  port=8766
  . "$src/tests/gui/tray.sh"
}

# The user's session bus on host 1, once for the test (the product's
# restarts keep it; office_down ends it with the host): the accessibility bus
# is found through it.
serving_session_bus() {
  [ -n "$session_bus" ] && return 0
  session_bus=$(office_run 1 runuser -u "$user" -- env -u DISPLAY XDG_RUNTIME_DIR="$work/run" \
    dbus-daemon --session --fork --print-address=1 </dev/null 2>>"$work/bus.err" | head -1)
  [ -n "$session_bus" ] || fail "no session bus on host 1: $(cat "$work/bus.err")"
}

serving_start() {
  chmod -R a+rX "$work/product"
  local before
  before=$(traced_count ' load-finished ')
  server=$(office_addr 1)
  serving_session_bus
  office_bg 1 "$work/launcher.out" runuser -u "$user" -- env DISPLAY="$DISPLAY" \
    DBUS_SESSION_BUS_ADDRESS="$session_bus" XDG_RUNTIME_DIR="$work/run" \
    TMPDIR="$work/tmp" XDG_DATA_HOME="$work/share" XDG_CACHE_HOME="$work/cache" SITEBOX_TRACE=1 \
    sh -c "'$work/product/sitebox' 2>>'$work/trace'"
  for _ in $(seq 900); do [ "$(traced_count ' load-finished ')" -gt "$before" ] && break; sleep 0.1; done
  [ "$(traced_count ' load-finished ')" -gt "$before" ] || fail "no first page"
  launcher=$(pgrep -u "$user" -xf "$work/product/sitebox" | head -1)
  [ -n "$launcher" ] || fail "no launcher"
  local _i
  for _i in $(seq 50); do
    office_run 1 curl -sk -o /dev/null -m 5 "https://$server:$port/" && return 0
    sleep 0.1
  done
  fail "no HTTPS on $port"
}

# The code the dialog shows, read off the screen as a screen reader reads it
# (tests/office/pairing_code.py), by the same user on the same host and bus.
serving_read_code() {
  office_run 1 runuser -u "$user" -- env DBUS_SESSION_BUS_ADDRESS="$session_bus" \
    XDG_RUNTIME_DIR="$work/run" timeout 30 /usr/bin/python3 "$work/pairing_code.py" "$launcher" 2>>"$work/reader.err"
}

serving_code() {
  local before
  before=$(traced_count ' office-code-shown')
  for _ in $(seq 300); do grep -q ' tray-icon' "$work/trace" && break; sleep 0.1; done
  tray_key "$launcher" l
  for _ in $(seq 100); do [ "$(traced_count ' office-code-shown')" -gt "$before" ] && break; sleep 0.1; done
  [ "$(traced_count ' office-code-shown')" -gt "$before" ] || fail "the dialog showed no code"
  code_now=
  for _ in $(seq 100); do
    code_now=$(serving_read_code) && [ -n "$code_now" ] && break
    code_now=
    sleep 0.1
  done
  [ -n "$code_now" ] || fail "no code in the dialog's accessibility tree: $(tail -5 "$work/reader.err")"
  echo "$code_now" | grep -qx '[0-9]\{6\}' || fail "the dialog's code is no code: $code_now"
}

serving_close_dialog() {
  local w
  w=$(xdotool search --onlyvisible --name '^连接其他设备$' | head -1)
  [ -n "$w" ] && xdotool windowactivate --sync "$w" key Escape 2>/dev/null
  sleep 0.5
}

serving_pair() {
  local r
  serving_code
  r=$(office_run "$1" curl -sk -m 10 --data-urlencode "code=$code_now" --data-urlencode "name=$2" \
    "https://$server:$port/.sitebox-pair/api")
  serving_close_dialog
  echo "$r" | grep -q '"key":"[0-9a-f]\{64\}"' || fail "host $1 did not pair: $r"
  echo "$r" | sed 's/.*"key":"\([0-9a-f]*\)".*/\1/'
}
