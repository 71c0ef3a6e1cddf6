#!/usr/bin/env bash
# A site that stored its address at its first start still shows, with its
# style, when a later start finds that port held by another program and
# serves on another one (run through with-desktop). The site behaves as
# applications' installers do: it stores the address of its first request,
# redirects every other address to it and links its style sheet by it. Its
# page's title says the address it believes it is at and the colour its
# style sheet gave it, read by the page itself once the sheet has loaded.
#   home_port_test.sh SITEBOX_EXE SOURCE_DIR [SCREENSHOT.png]
set -euo pipefail
exe=$1 src=$2 shot=${3:-}
work=$(mktemp -d)
holder=
trap '[ -n "$holder" ] && kill "$holder" 2>/dev/null; pkill -KILL -f "^$work/product/" 2>/dev/null || true; rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; cat "$work/trace" >&2 || true; exit 1; }

SITEBOX_EXE=$exe "$src/tools/make-product" --no-mysql "$work/product" >/dev/null
[ -f "$work/product/bin/Apache/modules/mod_headers.so" ] || fail "the product lacks mod_headers"
cat >"$work/product/www/index.php" <<'PHP'
<?php
$file = __DIR__ . '/siteurl.txt';
if (!is_file($file)) file_put_contents($file, 'http://' . $_SERVER['HTTP_HOST']);
$url = file_get_contents($file);
if ('http://' . $_SERVER['HTTP_HOST'] !== $url) {
  header('Location: ' . $url . '/', true, 301);
  exit;
}
?><!DOCTYPE html>
<html><head><link rel="stylesheet" href="<?= htmlspecialchars($url) ?>/style.css"></head>
<body><p id="stored">Installed at <?= htmlspecialchars($url) ?></p>
<script>
window.addEventListener('load', function () {
  var color = getComputedStyle(document.getElementById('stored')).color;
  document.title = 'at=<?= htmlspecialchars($url) ?> color=' + color;
});
</script></body></html>
PHP
printf 'p { color: rgb(200, 0, 0); font-size: 48px; }\n' >"$work/product/www/style.css"
mkdir "$work/cache" "$work/share" "$work/tmp"
. "$src/tests/gui/ending.sh"

run() {  # run EXPECTED_TITLE: starts the product, waits for the title, ends it
  TMPDIR=$work/tmp XDG_CACHE_HOME=$work/cache XDG_DATA_HOME=$work/share SITEBOX_TRACE=1 \
    "$work/product/sitebox" 2>"$work/trace" &
  for _ in $(seq 600); do grep -q ' title at=' "$work/trace" && break; sleep 0.1; done
  grep -q " title $1\$" "$work/trace" || fail "expected the title '$1'"
  if [ -n "${2:-}" ]; then sleep 4; import -window root "$2" || fail "no screenshot"; fi
  launcher=$(pgrep -xf "$work/product/sitebox" | head -1)
  kill -TERM "$launcher"
  ends_in_order "$launcher" 200 "$work/product" "$work/trace" "$work/tmp"
}
served_ini() {
  hash=$(printf %s "$(realpath "$work/product/sitebox")" | md5sum | cut -d' ' -f1)
  cat "$work/share/sitebox/$hash/ServedPort.ini"
}
ini_port() { served_ini | sed -n "s/^$1=//p" | tr -d '\r'; }
style='color=rgb(200, 0, 0)'

# The first start: the site stores the address it was first asked at.
run "at=http://127.0.0.1:[0-9]* $style"
home=$(ini_port home)
[ -n "$home" ] || fail "no home port remembered: $(served_ini)"
grep -q "title at=http://127.0.0.1:$home $style" "$work/trace" || fail "stored another port than $home"
grep -q ' port-move ' "$work/trace" && fail "the extension was loaded at the home port"

# Another program holds that port now.
python3 -c '
import socket, sys, time
s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", int(sys.argv[1]))); s.listen(1); print("held", flush=True); time.sleep(600)
' "$home" >"$work/holder" &
holder=$!
for _ in $(seq 50); do grep -q held "$work/holder" && break; sleep 0.1; done
grep -q held "$work/holder" || fail "could not hold port $home"

run "at=http://127.0.0.1:$home $style" "$shot"
served=$(ini_port served)
[ "$served" != "$home" ] || fail "served on the held port $home"
grep -q " port-move $home to $served\$" "$work/trace" || fail "the window did not move $home to $served"
[ "$(ini_port home)" = "$home" ] || fail "the home port changed: $(served_ini)"

# Back home once the other program has gone: nothing is moved.
kill "$holder"
wait "$holder" 2>/dev/null || true
holder=
run "at=http://127.0.0.1:$home $style"
grep -q ' port-move ' "$work/trace" && fail "the extension was loaded back at the home port"
[ "$(ini_port served)" = "$home" ] || fail "not served at home again: $(served_ini)"
echo "home port test passed"
