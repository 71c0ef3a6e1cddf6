#!/usr/bin/env bash
# An update of a shipped product, end to end through its window: version 1.0
# of a product folder with the author's rows in its database; version 1.1
# made from it with /package --sign and served, feed and archive, by the
# test's own HTTPS server (update_server.py) with a certificate of the
# test's own authority, which a mount namespace puts into the system's store.
# The 1.0 window offers 1.1 after its first page; a click on "立即更新" (where
# the trace says the button is) downloads, verifies and unpacks it, the
# worker swaps the folders, and 1.1 runs from the same folder with the rows.
# On a session bus of its own (dbus-run-session) the test's notification
# service (stand_in_desktop.py) checks the desktop notification of the offer.
# With SITEBOX_UPDATE_SHOTS set, the offer, the progress when it is caught
# and the new version's About box are saved there as PNG files.
#   with-desktop [dbus-run-session --] update_path_test.sh SITEBOX_EXE SOURCE_DIR
set -euo pipefail
exe=$1 src=$2
tests=$src/tests/gui
store=/etc/ssl/certs/ca-certificates.crt
if [ -z "${SITEBOX_TEST_IN_NAMESPACE:-}" ]; then
  [ "$(id -u)" = 0 ] || { echo "SKIP: the system's certificate store is replaced in a mount namespace (root)"; exit 77; }
  for tool in openssl python3 xdotool xwininfo curl unshare; do
    command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
  done
  [ -f "$store" ] || { echo "SKIP: no certificate store at $store"; exit 77; }
  exec unshare -m --propagation private env SITEBOX_TEST_IN_NAMESPACE=1 "$0" "$@"
fi
site() { local port=$1; shift; curl -b "$("$tests/site-key" "$port")" "$@"; }
work=$(mktemp -d /tmp/sitebox-update-path-XXXXXX)
server= service=
cleanup() {
  pkill -KILL -f "^$work/" 2>/dev/null || true
  [ -z "$server" ] || kill "$server" 2>/dev/null || true
  [ -z "$service" ] || kill "$service" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; tail -n 60 "$work/trace" >&2 || true; exit 1; }
shot() { [ -z "${SITEBOX_UPDATE_SHOTS:-}" ] || import -window root "$SITEBOX_UPDATE_SHOTS/$1.png" 2>/dev/null || true; }
. "$tests/tray.sh"

# The test's authority in the store, and the server with its certificate.
mkdir "$work/tls" "$work/served"
"$tests/make-test-tls" "$work/tls" "$store" >/dev/null 2>&1 || fail "cannot make the test's certificates"
mount --bind "$work/tls/bundle.crt" "$store"
coproc SERVE { exec python3 "$tests/update_server.py" "$work/served" "$work/tls/server.pem" "$work/tls/server.key"; }
server=$SERVE_PID
read -r port <&"${SERVE[0]}" || fail "the test's HTTPS server did not start"

# Version 1.0: the demo product, the author's page of rows, the feed and the
# author's public key in its built-in Config.ini.
prog=$work/apps/Demo
SITEBOX_EXE=$exe "$src/tools/make-product" "$prog" >/dev/null
cp "$tests/items.php" "$prog/www/shop.php"
"$prog/sitebox" /keygen "$work/author.key" >"$work/keygen.out" || fail "/keygen failed"
key=$(sed -n 's/^updatekey=//p' "$work/keygen.out")
[ -n "$key" ] || fail "/keygen printed no key"
lister=$(dirname "$exe")/sitebox-res
lang=$("$lister" "$prog/sitebox" | awk 'toupper($2) == "RES_CONFIG_INI" { print $1, $2, $3 }')
# shellcheck disable=SC2086
"$lister" "$prog/sitebox" $lang >"$work/Config.ini" || fail "cannot read the built-in Config.ini"
configure() { # FOLDER VERSION: the folder's program gets Config.ini with that version
  sed -e '/^version=/d' -e '/^updatefeed=/d' -e '/^updatekey=/d' -e 's/^title=.*/title=Update Demo/' \
    "$work/Config.ini" >"$work/Config-$2.ini"
  printf '\nversion=%s\nupdatefeed=https://127.0.0.1:%s/demo.feed\nupdatekey=%s\n' "$2" "$port" "$key" \
    >>"$work/Config-$2.ini"
  cp -p "$1/sitebox" "$1/sitebox.new"
  "$1/sitebox" /config "$1/sitebox.new" "$work/Config-$2.ini" >/dev/null || fail "/config failed"
  mv "$1/sitebox.new" "$1/sitebox"
}
configure "$prog" 1.0
echo 1.0 >"$prog/www/version.txt"

# Version 1.1, made by the author from a copy and signed.
next=$work/author/Demo
mkdir -p "$work/author" "$work/out"
cp -a "$prog" "$next"
configure "$next" 1.1
echo 1.1 >"$next/www/version.txt"
printf '新的报表页面。\n修正了若干问题。\n' >"$work/notes.txt"
"$next/sitebox" /package --sign="$work/author.key" --update-only --notes="$work/notes.txt" \
  --feed-base="https://127.0.0.1:$port/" "$work/out" >"$work/package.out" 2>&1 ||
  { cat "$work/package.out" >&2; fail "/package --sign failed"; }
feed=$(find "$work/out" -name '*.feed' | head -1)
archive=$(find "$work/out" -name '*-update.tar.gz' | head -1)
[ -n "$feed" ] && [ -n "$archive" ] || fail "no feed and archive in $(ls "$work/out")"
cp "$archive" "$work/served/"
cp "$feed" "$work/served/demo.feed"

# 1.0 runs with the author's rows, and offers 1.1 after its first page.
mkdir "$work/tmp" "$work/share" "$work/cache"
if [ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
  /usr/bin/python3 "$tests/stand_in_desktop.py" notifications "$work/received" & service=$!
  for _ in $(seq 100); do
    gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
      --method org.freedesktop.DBus.NameHasOwner org.freedesktop.Notifications 2>/dev/null |
      grep -q true && break
    sleep 0.1
  done
fi
export TMPDIR=$work/tmp XDG_DATA_HOME=$work/share XDG_CACHE_HOME=$work/cache SITEBOX_TRACE=1
"$prog/sitebox" 2>>"$work/trace" &
wait_port() {
  local conf p
  for _ in $(seq 600); do
    for conf in "$TMPDIR"/*/httpd.conf; do
      p=$(sed -n 's/^Listen 127.0.0.1:\([0-9]*\).*/\1/p' "$conf" 2>/dev/null | head -1)
      if [ -n "$p" ] && site "$p" -fs "http://127.0.0.1:$p/version.txt" 2>/dev/null | grep -qx "$1"; then
        echo "$p"
        return 0
      fi
    done
    sleep 0.1
  done
  fail "version $1 does not serve"
}
web=$(wait_port 1.0)
site "$web" -fs "http://127.0.0.1:$web/shop.php?add=row-one" >/dev/null || fail "the page did not write its row"
site "$web" -fs "http://127.0.0.1:$web/shop.php?add=row-two" >/dev/null || fail "the page did not write its row"
for _ in $(seq 600); do grep -q ' update-offered 1.1 ' "$work/trace" && break; sleep 0.1; done
read -r x y < <(sed -n 's/.* update-offered 1\.1 \([0-9-]*\) \([0-9-]*\).*/\1 \2/p' "$work/trace" | tail -1) ||
  fail "no offer of 1.1"
shot update-path-offer
if [ -n "$service" ]; then
  for _ in $(seq 50); do grep -q '"summary": "有新版本 1.1"' "$work/received" 2>/dev/null && break; sleep 0.1; done
  python3 - "$work/received" <<'PY' || fail "the desktop was not told of 1.1: $(cat "$work/received" 2>/dev/null)"
import json, sys
shown = [json.loads(line) for line in open(sys.argv[1]) if '"summary"' in line]
assert [n for n in shown if n["summary"] == "有新版本 1.1" and n["body"] == "新的报表页面。"
        and n["app_name"] == "Update Demo"], shown
PY
fi
xdotool mousemove "$x" "$y" click 1
# The old launcher ends once the new version is unpacked beside it.
for _ in $(seq 50); do grep -q ' quit' "$work/trace" && break; shot update-path-progress; sleep 0.1; done

# The worker swaps the folders and starts 1.1 on trial, which keeps it by
# showing its first page: the staging folder goes, the rows are there.
web=$(wait_port 1.1)
staging=$work/apps/.Demo.update
for _ in $(seq 600); do [ ! -e "$staging" ] && break; sleep 0.1; done
[ ! -e "$staging" ] || fail "the update was not completed: $(ls "$staging")"
grep -q ' update-confirmed' "$work/trace" || fail "the trial did not confirm"
out=$(site "$web" -fs "http://127.0.0.1:$web/shop.php") || fail "the rows' page does not answer"
[ "$out" = "$(printf 'item: row-one\nitem: row-two')" ] || fail "the rows after the update: $out"
[ "$(cat "$prog/www/version.txt")" = 1.1 ] || fail "the program folder is not 1.1"

# The new version's About box says 1.1.
launcher=$(pgrep -xf "$prog/sitebox" | head -1)
[ -n "$launcher" ] || fail "no launcher of 1.1"
for _ in $(seq 300); do grep -q ' tray-icon' <(sed -n '/update-confirmed/,$p' "$work/trace") && break; sleep 0.1; done
tray_key "$launcher" a
for _ in $(seq 50); do xdotool search --onlyvisible --name '^About$' >/dev/null 2>&1 && break; sleep 0.1; done
xdotool search --onlyvisible --name '^About$' >/dev/null 2>&1 || fail "no About box"
shot update-path-about
xdotool key Return
kill -TERM "$launcher"
for _ in $(seq 300); do kill -0 "$launcher" 2>/dev/null || break; sleep 0.1; done
echo "update path test passed"
