#!/usr/bin/env bash
# A site's "remember me" cookie and its local storage survive a restart of
# the product (run through with-desktop): the first run's page sets both, the
# second run's page reads them. They are kept in the product's own private
# folder of the user's data folder, and nothing else of the runs stays.
#   site_data_test.sh SITEBOX_EXE SOURCE_DIR
set -euo pipefail
exe=$1 src=$2
work=$(mktemp -d)
trap 'pkill -KILL -f "^$work/product/" 2>/dev/null || true; rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; cat "$work/trace" >&2 || true; exit 1; }

SITEBOX_EXE=$exe "$src/tools/make-product" --no-mysql "$work/product" >/dev/null
# The cookie comes from the server, as a login's would; the storage from a
# script. The title says what the page found.
cat >"$work/product/www/index.php" <<'PHP'
<?php
$cookie = $_COOKIE['remember'] ?? 'none';
if ($cookie === 'none') setcookie('remember', 'me', time() + 365 * 86400, '/');
?><html><body><script>
var kept = localStorage.getItem('kept') || 'none';
if (kept === 'none') localStorage.setItem('kept', 'yes');
document.title = 'cookie=<?php echo $cookie; ?> storage=' + kept;
</script></body></html>
PHP
mkdir "$work/cache" "$work/share" "$work/tmp"
. "$src/tests/gui/ending.sh"
desktop_baseline "$(dirname "$exe")/sitebox_desktop_services" "$work/cache" "$work/share"

run() {  # run EXPECTED_TITLE [PAUSE]: starts the product, waits for the title, ends it
  TMPDIR=$work/tmp XDG_CACHE_HOME=$work/cache XDG_DATA_HOME=$work/share SITEBOX_TRACE=1 "$work/product/sitebox" \
    2>"$work/trace" &
  for _ in $(seq 600); do grep -q ' title cookie=' "$work/trace" && break; sleep 0.1; done
  grep -q " title $1\$" "$work/trace" || fail "expected the title '$1'"
  # By default long enough for the engine to write what the page stored; a
  # pause of 0 ends the product right after the page has stored it.
  sleep "${2:-2}"
  launcher=$(pgrep -xf "$work/product/sitebox" | head -1)
  kill -TERM "$launcher"
  ends_in_order "$launcher" 200 "$work/product" "$work/trace" "$work/tmp"
}

run 'cookie=none storage=none'
hash=$(printf %s "$(realpath "$work/product/sitebox")" | md5sum | cut -d' ' -f1)
data=$work/share/sitebox/$hash
[ -d "$data" ] || fail "no data folder $data"
[ "$(stat -c %a "$data")" = 700 ] || fail "data folder not private: $(stat -c %a "$data")"
[ "$(ls "$work/share/sitebox")" = "$hash" ] || fail "other folders: $(ls "$work/share/sitebox")"
run 'cookie=me storage=yes'

# A quit right after the page has set them loses neither: the shut-down
# waits for the engine to write what it holds.
rm -rf "$data"
run 'cookie=none storage=none' 0
[ -d "$data" ] || fail "no data folder after a quick quit"
run 'cookie=me storage=yes'

# Only the data folder stays; the cache went with the work folder.
left=$(product_leftovers "$work/share/sitebox")
[ -z "$left" ] || fail "left in the user's folders: $left"
echo "site data test passed"
