#!/usr/bin/env bash
# The first start of a product that serves every address (ip=all) while its
# Config.ini fixes no part in an office: it asks whether this PC serves or
# uses another PC's site, before anything starts. Closing the question ends
# the product with nothing started and nothing kept; choosing the other
# PC's site keeps the answer in the user's data and goes on to pairing,
# with no server of its own; the next start asks no more. Run through
# with-desktop:
#   first_start_test.sh SITEBOX_EXE SOURCE_DIR
# SITEBOX_SHOTS=DIR keeps a screenshot of the question.
set -euo pipefail
exe=$1 src=$2
work=$(mktemp -d /tmp/b-office-cli-first.XXXXXX)
launcher=
trap '{ [ -n "$launcher" ] && kill "$launcher" 2>/dev/null; } || true; rm -rf "$work"' EXIT
trap 'exit 143' INT TERM
fail() { echo "FAIL: $*" >&2; cat "$work/trace" >&2 2>/dev/null || true; exit 1; }
wait_for() {
  local limit=$(($1 * 5))
  shift
  for ((n = 0; n < limit; n++)); do "$@" && return 0; sleep 0.2; done
  return 1
}
traced() { grep -q -- "$1" "$work/trace"; }

prog=$work/product
SITEBOX_EXE=$exe "$src/tools/make-product" "$prog" >/dev/null
lister=$(dirname "$exe")/sitebox-res
lang=$("$lister" "$prog/sitebox" | awk 'toupper($2) == "RES_CONFIG_INI" { print $1, $2, $3 }')
# shellcheck disable=SC2086
"$lister" "$prog/sitebox" $lang | sed -e '/^ip=/d' -e '/^appid=/d' -e '/^title=/d' >"$work/Config.ini"
printf '\nip=all\nappid=com.example.firststart\ntitle=Office Shop\n' >>"$work/Config.ini"
cp -p "$prog/sitebox" "$prog/sitebox.new"
"$prog/sitebox" /config "$prog/sitebox.new" "$work/Config.ini" >/dev/null || fail "/config failed"
mv "$prog/sitebox.new" "$prog/sitebox"
mkdir "$work/share" "$work/cache" "$work/tmp" "$work/home"
data=$work/share/com.example.firststart

# start: the product started directly as the launcher, its trace in
# $work/trace and its pid in $launcher.
start() {
  : >"$work/trace"
  env -u DBUS_SESSION_BUS_ADDRESS HOME="$work/home" XDG_DATA_HOME="$work/share" \
    XDG_CACHE_HOME="$work/cache" TMPDIR="$work/tmp" SITEBOX_TRACE=1 SITEBOX_SHOWCMD=6005 \
    SITEBOX_OFFICE_KEY_STORE=file "$prog/sitebox" 2>"$work/trace" &
  launcher=$!
}
ended() { ! kill -0 "$launcher" 2>/dev/null; }
window() { xdotool search --onlyvisible --name "$1" | head -1; }

start
wait_for 30 traced ' office-choice-shown' || fail "no question at the first start"
choice=$(window '这台电脑的用途')
[ -n "$choice" ] || fail "no window with the question"
! traced 'web-server-started' || fail "servers started before the answer"
sleep 0.5
[ -z "${SITEBOX_SHOTS:-}" ] || import -window root "$SITEBOX_SHOTS/first-start-choice.png"
# Closed without an answer: the product ends, nothing started or kept.
xdotool windowactivate --sync "$choice" key Escape
wait_for 30 ended || fail "the product did not end when the question was closed"
! traced 'web-server-started' || fail "servers started without an answer"
[ ! -e "$data/office-role" ] || fail "an answer was kept although none was given"

# "使用另一台电脑上的网站": kept, and on to pairing without servers.
start
wait_for 30 traced ' office-choice-shown' || fail "no question at the second start"
choice=$(window '这台电脑的用途')
xdotool windowactivate --sync "$choice"
# The first button has the focus; the second is the other PC's site.
xdotool key Tab key Return
wait_for 30 traced ' office-pair-shown' || fail "choosing the other PC's site did not lead to pairing"
[ "$(cat "$data/office-role")" = client ] || fail "the answer was not kept"
! pgrep -f "^$prog/bin/" >/dev/null || fail "the client started servers"
pair=$(window '连接到服务器电脑')
[ -n "$pair" ] || fail "no pairing window"
xdotool windowactivate --sync "$pair" key Escape
wait_for 30 ended || fail "the product did not end when pairing was cancelled"

# The next start asks no more.
start
wait_for 30 traced ' office-pair-shown' || fail "the next start did not go to pairing"
! traced 'office-choice-shown' || fail "the question was asked again"
xdotool windowactivate --sync "$(window '连接到服务器电脑')" key Escape
wait_for 30 ended || fail "the product did not end"
launcher=
echo "first start test passed"
