# shellcheck shell=bash
# What the office's serving tests share, sourced after hosts.sh with `exe`
# (the built sitebox) and `src` (the source tree) set: a product folder with
# Config.ini's ip=0.0.0.0, started as an ordinary user on host 1 of the
# desktop the test runs on, and the pairing code read off its dialog.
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
  for tool in xdotool curl avahi-browse runuser; do
    command -v "$tool" >/dev/null || office_skip "$tool is missing"
  done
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
  for d in tmp share cache; do install -d -o "$user" -m 700 "$work/$d"; done
  : >"$work/trace"
  chmod 666 "$work/trace"
  server_title=$1
  server_appid=$2
  port=8766
  . "$src/tests/gui/tray.sh"
}

serving_start() {
  chmod -R a+rX "$work/product"
  local before
  before=$(grep -c ' load-finished ' "$work/trace" || true)
  server=$(office_addr 1)
  office_bg 1 "$work/launcher.out" runuser -u "$user" -- env DISPLAY="$DISPLAY" \
    TMPDIR="$work/tmp" XDG_DATA_HOME="$work/share" XDG_CACHE_HOME="$work/cache" SITEBOX_TRACE=1 \
    sh -c "'$work/product/sitebox' 2>>'$work/trace'"
  for _ in $(seq 900); do [ "$(grep -c ' load-finished ' "$work/trace")" -gt "$before" ] && break; sleep 0.1; done
  [ "$(grep -c ' load-finished ' "$work/trace")" -gt "$before" ] || fail "no first page"
  launcher=$(pgrep -u "$user" -xf "$work/product/sitebox" | head -1)
  [ -n "$launcher" ] || fail "no launcher"
  local _i
  for _i in $(seq 50); do
    office_run 1 curl -sk -o /dev/null -m 5 "https://$server:$port/" && return 0
    sleep 0.1
  done
  fail "no HTTPS on $port"
}

serving_code() {
  local before
  before=$(grep -c ' office-code ' "$work/trace" || true)
  for _ in $(seq 300); do grep -q ' tray-icon' "$work/trace" && break; sleep 0.1; done
  tray_key "$launcher" l
  for _ in $(seq 100); do [ "$(grep -c ' office-code ' "$work/trace")" -gt "$before" ] && break; sleep 0.1; done
  code_now=$(grep ' office-code ' "$work/trace" | tail -1 | awk '{print $4}')
  [ "$(grep -c ' office-code ' "$work/trace")" -gt "$before" ] || fail "the dialog showed no code"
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
