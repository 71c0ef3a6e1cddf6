#!/usr/bin/env bash
# The site's notifications and permission requests, with the test's own
# notification service (stand_in_desktop.py) on a private session bus. Run as
#   with-desktop dbus-run-session -- notifications_test.sh SITEBOX_EXE SOURCE_DIR
# A page of the product's own site asks to show notifications and shows one:
# the service receives it under the product's title, with its icon. The
# window goes into the tray; a click on the notification brings it back to
# the front and reaches the page. The page then asks twice for the user's
# location: one question in the product's dialog, answered Allow, stands for
# the second request. A page of another site (another port) is refused both
# without a question, and its notification never reaches the desktop. At
# the end the product takes its notification away.
# SITEBOX_TEST_SHOTS=DIR keeps a screenshot of the question
# (DIR/desk-permission-dialog.png).
set -euo pipefail
exe=$1 src=$2
work=$(mktemp -d)
launcher="" service="" foreign=""
trap '[ -n "$service" ] && kill "$service" 2>/dev/null; [ -n "$foreign" ] && kill "$foreign" 2>/dev/null; [ -n "$launcher" ] && kill -KILL "$launcher" 2>/dev/null; pkill -KILL -f "^$work/product/" 2>/dev/null || true; rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; cat "$work/trace" >&2 || true; cat "$work/received" >&2 2>/dev/null || true; exit 1; }
. "$src/tests/gui/ending.sh"
stand_in() { /usr/bin/python3 "$src/tests/gui/stand_in_desktop.py" "$@"; }
until_true() { # TENTHS COMMAND...
  local n=$1; shift
  for _ in $(seq "$n"); do "$@" && return 0; sleep 0.1; done
  return 1
}
window() { xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -1; }
titled() { [ -n "$(window "$1")" ]; }
active_is() { [ "$(xdotool getactivewindow getwindowname 2>/dev/null)" = "$1" ]; }
received() { [ -f "$work/received" ] && grep -c '"summary"' "$work/received"; }
[ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ] || fail "no session bus (run under dbus-run-session)"

# Another site, on a port of its own.
mkdir -p "$work/foreign"
cat >"$work/foreign/index.html" <<'HTML'
<!DOCTYPE html><html><head><title>foreign-waiting</title></head><body><script>
const locate = () => new Promise(done => navigator.geolocation.getCurrentPosition(
    () => done('ok'), e => done(String(e.code)), {timeout: 3000}));
(async () => {
  const permission = await Notification.requestPermission();
  try { new Notification('Foreign notification'); } catch (e) {}
  document.title = 'foreign-' + permission + '-' + await locate();
})();
</script></body></html>
HTML
foreign_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
python3 -m http.server --bind 127.0.0.1 --directory "$work/foreign" "$foreign_port" \
  >/dev/null 2>&1 & foreign=$!

SITEBOX_EXE=$exe "$src/tools/make-product" "$work/product" >/dev/null
printf '[INI]\ntitle=Sitebox desk\nport=8080\nip=127.0.0.1\nbrand=0\nfullscreen=0\n' >"$work/config.ini"
cp "$work/product/sitebox" "$work/pristine"
"$work/pristine" /config "$work/product/sitebox" "$work/config.ini"
rm -rf "$work/product/www"/*
sed "s/FOREIGN_PORT/$foreign_port/" >"$work/product/www/index.php" <<'HTML'
<!DOCTYPE html><html><head><title>waiting</title></head><body><h1>Orders</h1><script>
const locate = () => new Promise(done => navigator.geolocation.getCurrentPosition(
    () => done('ok'), e => done(String(e.code)), {timeout: 3000}));
(async () => {
  const permission = await Notification.requestPermission();
  const n = new Notification('Order 42 shipped', {body: 'Your parcel is on its way'});
  n.onclick = () => {
    document.title = 'clicked';
    setTimeout(async () => {
      const first = await locate();
      const second = await locate();
      document.title = 'location-' + first + '-' + second;
      setTimeout(() => { location.href = 'http://127.0.0.1:FOREIGN_PORT/'; }, 500);
    }, 5000);
  };
  document.title = 'notified-' + permission;
})();
</script></body></html>
HTML

/usr/bin/python3 "$src/tests/gui/stand_in_desktop.py" notifications "$work/received" & service=$!
export TMPDIR=$work/tmp
mkdir -p "$TMPDIR"
SITEBOX_TRACE=1 SITEBOX_SHOWCMD=6005 "$work/product/sitebox" 2>"$work/trace" &
launcher=$!
until_true 600 grep -q ' load-finished ' "$work/trace" || fail "no first page"
until_true 100 titled notified-granted || fail "the product's own site was not allowed notifications"
until_true 50 bash -c "[ \"\$(grep -c '\"summary\"' '$work/received' 2>/dev/null)\" = 1 ]" ||
  fail "the service received no notification"
python3 - "$work/received" <<'PY' || fail "the notification is not as shown"
import json, sys
n = json.loads(open(sys.argv[1]).readline())
assert n["app_name"] == "Sitebox desk", n
assert n["summary"] == "Order 42 shipped", n
assert n["body"] == "Your parcel is on its way", n
assert n["actions"][:1] == ["default"], n
assert n.get("image", "").startswith("48x48 "), n
PY

# Into the tray, then a click on the notification.
until_true 100 grep -q ' tray-icon' "$work/trace" || fail "no tray icon to hide into"
xdotool windowminimize "$(window notified-granted)"
until_true 100 bash -c '! xdotool search --onlyvisible --name "^notified-granted\$" >/dev/null 2>&1' ||
  fail "the window did not go into the tray"
stand_in click 1
until_true 40 titled clicked || fail "the click did not bring the window back or reach the page: $(for w in $(xdotool search --name "^clicked$"); do xprop -id "$w" WM_STATE _NET_WM_STATE; done)"
until_true 20 active_is clicked || fail "the window came back but not to the front"

# The page asks for the location twice: one question.
until_true 150 titled 网站权限 || fail "no question for the product's own site"
[ -z "${SITEBOX_TEST_SHOTS:-}" ] || import -window root "$SITEBOX_TEST_SHOTS/desk-permission-dialog.png"
xdotool windowactivate --sync "$(window 网站权限)" key --clearmodifiers alt+a
until_true 150 bash -c "xdotool search --onlyvisible --name '^location-' >/dev/null 2>&1" ||
  fail "the page got no answer for its location"
located=$(xdotool getwindowname "$(xdotool search --onlyvisible --name '^location-' | head -1)")
echo "own site: $located"
case $located in location-1-* | location-*-1) fail "the allowed location was refused ($located)" ;; esac
[ "$(grep -c ' permission-answered ' "$work/trace")" = 1 ] || fail "asked more than once"

# Another site: refused without a question, its notification never shown.
until_true 200 bash -c "xdotool search --onlyvisible --name '^foreign-[a-z]*-' >/dev/null 2>&1" ||
  fail "the foreign page got no answers"
verdict=$(xdotool getwindowname "$(xdotool search --onlyvisible --name '^foreign-' | head -1)")
echo "foreign site: $verdict"
[ "$verdict" = foreign-denied-1 ] || fail "the foreign site was not refused ($verdict)"
[ "$(grep -c ' permission-answered ' "$work/trace")" = 1 ] || fail "the foreign site raised a question"
[ "$(received)" = 1 ] || fail "the foreign site's notification reached the desktop"

kill -TERM "$launcher"
ends_in_order "$launcher" 600 "$work/product" "$work/trace" "$TMPDIR" child
launcher=""
grep -q '"closed": 1' "$work/received" || fail "the notification stayed on the desktop after the end"
echo "--- what the stand-in notification service received:"
cat "$work/received"
echo "notifications test passed"
