#!/usr/bin/env bash
# The client product end to end on two hosts of the test's own office
# (tests/office/hosts.sh): host 1 is a serving PC (the test's peer,
# pair_peer.py, announced through host 1's avahi-daemon), host 2 a client
# product (officerole=client) on a virtual desktop with its own avahi-daemon
# and its own print service. The client finds the server through Avahi,
# shows its certificate's fingerprint, pairs with the code typed into its
# window, shows the site, prints its page without a dialog on host 2's PDF
# printer, shows its own unreachable page while host 1's cable is cut and
# the site again once it is back, and refuses the server when it comes back
# with another certificate, without sending it a single request.
#   client_test.sh SITEBOX_EXE SOURCE_DIR
# Root (network namespaces, CUPS's PDF printers); exits 77 with the reason
# where the machine cannot run it. SITEBOX_SHOTS=DIR keeps screenshots.
set -euo pipefail
exe=$1 src=$2
[ "$(id -u)" -eq 0 ] || { echo "SKIP: the office's network namespaces need root" >&2; exit 77; }
for tool in openssl avahi-publish Xvfb openbox xdotool dbus-run-session pdftotext; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is missing" >&2; exit 77; }
done
export OFFICE_NAME=b-office-cli-$$ OFFICE_TRAP=0
# shellcheck source=hosts.sh
. "$src/tests/office/hosts.sh"
work=$(mktemp -d /tmp/b-office-cli-test.XXXXXX)
chmod 755 "$work"
client=
print=$work/p$$
cleanup() {
  [ -n "$client" ] && kill "$client" 2>/dev/null || true
  "$src/tests/gui/print-service" remove "$print" >/dev/null 2>&1 || true
  office_down || true
  rm -rf "$work"
}
trap cleanup EXIT
# A test ended by a signal (ctest's timeout, ^C) still tears its hosts down.
trap 'exit 143' INT TERM
# shellcheck source=client_lib.sh
. "$src/tests/office/client_lib.sh"
fail() {
  tail -n 20 "$work/state/requests.log" >&2 2>/dev/null || true
  client_fail "$@"
}
wait_for() { client_wait_for "$@"; }
traced() { client_traced "$@"; }

office_up 2
office_bus 1
office_bus 2
server=$(office_addr 1)
port=8766
code=493817
appid=com.example.officetest

# Two certificates: the server's, and another one for the server that
# comes back as someone else.
for c in a b; do
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj "/CN=office-$c" \
    -keyout "$work/$c.key" -out "$work/$c.pem" 2>/dev/null
done
fingerprint() { openssl x509 -in "$work/$1.pem" -noout -fingerprint -sha256 | sed 's/.*=//'; }
mkdir "$work/state"
start_peer() {
  : >"$work/peer.out"
  office_bg 1 "$work/peer.out" python3 "$src/tests/office/pair_peer.py" "$server" "$port" \
    "$work/$1.pem" "$work/$1.key" "$code" "Office Shop" "$work/state"
  peer=$office_pid
  wait_for 10 grep -q ready "$work/peer.out" || { cat "$work/peer.out" >&2; fail "the peer did not start"; }
}
start_peer a
office_bg 1 "$work/publish.log" avahi-publish -s "Office Shop" _sitebox._tcp "$port" "appid=$appid" v=1
# Another product's server on the same network is not listed.
office_bg 1 "$work/publish-other.log" avahi-publish -s "Other Product" _sitebox._tcp 9999 \
  appid=com.example.other v=1

# The client product: the demo product with the office's part fixed by its
# author, silent printing on host 2's till printer.
# The print service names its printers after its folder's name ($print,
# one of this run's own), so that no other test's printers are met.
printer=till-p$$
client_product "$appid" "Office Shop" silentprint=1 "printer=$printer"
mkdir -p "$print"
office_run 2 "$src/tests/gui/print-service" start "$print" || exit $?
client_desktop 2
client_start 2 CUPS_SERVER="$print/cups.sock"

# Pairing: the one server of this product is found and chosen, and its
# certificate's fingerprint shows before the code is asked for.
client_pair "$code" "$(fingerprint a)"
traced 'office-server-ignored Other Product' || fail "the other product's server was not passed over"

# The site, with the device key.
site="https://$server:$port/"
wait_for 60 traced " load-finished $site" || fail "the site was not shown"
grep -q '^GET / 200 paired' "$work/state/requests.log" || fail "the server saw no paired request"
! grep -q 'unpaired' <(grep -v '^GET /.sitebox-pair/ \|^HEAD /.sitebox-pair/ \|^POST /.sitebox-pair/api ' \
  "$work/state/requests.log") || fail "a request of the site went without the device key"
[ "$(stat -c %a "$client_data/office-device-key")" = 600 ] || fail "the device key is not in its 0600 file"
grep -q "^fingerprint=$(fingerprint a)$" "$client_data/office-server.ini" || fail "the pin was not kept"
! pgrep -f "^$prog/bin/" >/dev/null || fail "the client started servers of its own"
sleep 1
client_shot client-window
# Printed without a dialog on host 2's printer.
wait_for 60 bash -c "ls '$print/out/$printer/'*.pdf" >/dev/null 2>&1 || fail "nothing printed"
job=$(ls "$print/spool/"d*-001 2>/dev/null | head -1)
[ -n "$job" ] || fail "no print job in the spool"
text=$(pdftotext "$job" - 2>/dev/null) || true
grep -q 'Served by the' <<<"$text" || fail "the printed page is not the site's: $text"

# The device removed on the serving PC: its next request is refused with
# "X-Sitebox-Pair: required", and the client pairs again by itself.
: >"$work/state/keys"
wait_for 30 traced ' office-pair-required ' || fail "the refusal did not lead back to pairing"
shown=$(grep -c ' office-fingerprint ' "$work/client.trace")
wait_for 30 bash -c "[ \$(grep -c ' office-fingerprint ' '$work/client.trace') -gt 1 ]" ||
  fail "the pairing window did not show the server again ($shown)"
pair=$(client_x xdotool search --onlyvisible --name '连接到服务器电脑' | head -1)
[ -n "$pair" ] || fail "no pairing window for pairing again"
client_x xdotool windowactivate --sync "$pair"
client_x xdotool type --delay 30 "$code"
client_x xdotool key Return
wait_for 30 bash -c "[ \$(grep -c ' office-paired ' '$work/client.trace') -gt 1 ]" || fail "not paired again"
before=$(grep -c '^GET / 200 paired' "$work/state/requests.log")
wait_for 30 bash -c "[ \$(grep -c '^GET / 200 paired' '$work/state/requests.log') -gt $before ]" ||
  fail "the site did not come back with the new key"

# The cable of the serving PC cut: the client's page in words, no engine
# error; mended: the site again, by itself.
office_link_down 1
wait_for 120 traced ' office-unreachable ' || fail "no unreachable page"
! grep -q ' failure-page ' "$work/client.trace" || fail "the engine's failure page showed"
sleep 1
client_shot unreachable
office_link_up 1
wait_for 90 traced ' office-server-back ' || fail "the client did not notice the server is back"
wait_for 30 client_traced_after ' office-server-back ' " load-finished $site" ||
  fail "the site did not come back"

# The serving PC gets another address (a new lease from the router): the
# client finds it by its announcement and its pinned certificate, goes on
# there and keeps the new address.
old=$server
office_run 1 ip addr del "$old/24" dev eth0
server=$(office_addr 11)
office_run 1 ip addr add "$server/24" dev eth0
kill "$peer"
wait "$peer" 2>/dev/null || true
start_peer a
wait_for 120 traced " office-server-moved $server:$port" || fail "the client did not find the server's new address"
site="https://$server:$port/"
wait_for 30 traced " load-finished $site" || fail "the site was not shown at the new address"
grep -q "^address=$server:$port$" "$client_data/office-server.ini" || fail "the new address was not kept"

# The server comes back as another: refused, with nothing sent to it.
kill "$peer"
wait "$peer" 2>/dev/null || true
before=$(wc -l <"$work/state/requests.log")
start_peer b
wait_for 90 traced " office-certificate-refused $(fingerprint b)" || fail "another certificate was not refused"
sleep 2
[ "$(wc -l <"$work/state/requests.log")" = "$before" ] || fail "a request reached the other server"
client_shot certificate-warning

if ! kill -0 "$client" 2>/dev/null; then
  wait "$client" && rc=0 || rc=$?
  client=
  fail "the client ended by itself (exit status $rc)"
fi
kill "$client"
wait_for 60 bash -c "! kill -0 $client 2>/dev/null" || fail "the client did not end"
client=
echo "office client test passed"
