#!/usr/bin/env bash
# The windows follow the desktop's colour scheme, with the test's own
# settings portal (stand_in_desktop.py) on a private session bus. Run as
#   with-desktop dbus-run-session -- dark_mode_test.sh SITEBOX_EXE SOURCE_DIR
# A rebranded product (brand=1) starts before any portal: GTK's own light
# setting stands. A portal that appears saying "prefer dark" turns the page's
# prefers-color-scheme and the window's chrome dark; switching its value
# back and forth changes both at once, without a restart; when the portal
# goes, GTK's own setting is back. The page reports matchMedia's answer in
# its title, which the window shows as its caption.
# SITEBOX_TEST_SHOTS=DIR keeps the screenshots (DIR/desk-dark-main.png and
# DIR/desk-light-main.png).
set -euo pipefail
exe=$1 src=$2
work=$(mktemp -d)
launcher="" portal=""
trap '[ -n "$portal" ] && kill "$portal" 2>/dev/null; [ -n "$launcher" ] && kill -KILL "$launcher" 2>/dev/null; pkill -KILL -f "^$work/product/" 2>/dev/null || true; rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; cat "$work/trace" >&2 || true; exit 1; }
. "$src/tests/gui/ending.sh"
stand_in() { /usr/bin/python3 "$src/tests/gui/stand_in_desktop.py" "$@"; }
until_true() { # TENTHS COMMAND...
  local n=$1; shift
  for _ in $(seq "$n"); do "$@" && return 0; sleep 0.1; done
  return 1
}
titled() { xdotool search --onlyvisible --name "^$1\$" >/dev/null 2>&1; }
# The mean brightness (0..1) of the window's band: the toolbar below the
# frame's title bar, left of the address box.
band_brightness() {
  local id shot=$work/band.png
  id=$(xdotool search --onlyvisible --name '^scheme-' | head -1)
  import -window "$id" "$shot" 2>/dev/null
  convert "$shot" -crop 300x40+0+10 -colorspace gray -format '%[fx:mean]' info:
}
shoot() { [ -z "${SITEBOX_TEST_SHOTS:-}" ] || import -window root "$SITEBOX_TEST_SHOTS/$1"; }
[ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ] || fail "no session bus (run under dbus-run-session)"

SITEBOX_EXE=$exe "$src/tools/make-product" "$work/product" >/dev/null
printf '[INI]\ntitle=Sitebox dark\nport=8080\nip=127.0.0.1\nbrand=1\nfullscreen=0\n' >"$work/config.ini"
cp "$work/product/sitebox" "$work/pristine"
"$work/pristine" /config "$work/product/sitebox" "$work/config.ini"
rm -rf "$work/product/www"/*
cat >"$work/product/www/index.php" <<'HTML'
<!DOCTYPE html><html><head><title>scheme-unknown</title>
<style>body { background: white; color: black; }
@media (prefers-color-scheme: dark) { body { background: #202020; color: #e0e0e0; } }</style>
</head><body><h1>Colour scheme</h1><p>This page follows the desktop's style.</p>
<script>
const query = matchMedia('(prefers-color-scheme: dark)');
const show = () => { document.title = 'scheme-' + (query.matches ? 'dark' : 'light'); };
show();
query.addEventListener('change', show);
</script></body></html>
HTML
export TMPDIR=$work/tmp
mkdir -p "$TMPDIR"
SITEBOX_TRACE=1 SITEBOX_SHOWCMD=6005 "$work/product/sitebox" 2>"$work/trace" &
launcher=$!
until_true 600 grep -q ' load-finished ' "$work/trace" || fail "no first page"

# No portal: GTK's own (light) setting.
until_true 100 titled scheme-light || fail "the page is not light without a portal"
sleep 1
light=$(band_brightness)
shoot desk-light-main.png

# A portal appears that prefers dark.
/usr/bin/python3 "$src/tests/gui/stand_in_desktop.py" portal 1 >"$work/portal.log" & portal=$!
until_true 100 titled scheme-dark || fail "the page did not turn dark when the portal came"
until_true 50 grep -q ' color-scheme dark portal=1' "$work/trace" || fail "no dark scheme traced"
sleep 1
dark=$(band_brightness)
echo "band brightness: light $light, dark $dark"
awk -v l="$light" -v d="$dark" 'BEGIN { exit !(d < l - 0.3) }' ||
  fail "the window's chrome did not turn dark ($light -> $dark)"
shoot desk-dark-main.png

# Switched on the desktop: the page follows at once, both ways.
stand_in set-scheme 2
until_true 100 titled scheme-light || fail "prefer-light did not reach the page"
stand_in set-scheme 1
until_true 100 titled scheme-dark || fail "prefer-dark did not reach the page again"
stand_in set-scheme 0
until_true 100 titled scheme-light || fail "no preference did not give GTK's own setting back"
stand_in set-scheme 1
until_true 100 titled scheme-dark || fail "not dark again"

# The portal goes: GTK's own setting is back.
kill "$portal"; wait "$portal" 2>/dev/null || true; portal=""
until_true 100 titled scheme-light || fail "the page stayed dark after the portal went"
echo "--- what the stand-in portal was asked and sent:"
cat "$work/portal.log"

kill -TERM "$launcher"
ends_in_order "$launcher" 600 "$work/product" "$work/trace" "$TMPDIR" child
launcher=""
echo "dark mode test passed"
