#!/usr/bin/env bash
# A real serving product and a real client: the serving product (ip=0.0.0.0)
# on host 1 of the test's own office, shown on the desktop this test runs on
# (with-desktop), and the client product on host 2 under a virtual display
# of its own. The client finds the server through Avahi, shows the
# fingerprint of the certificate the server made, pairs with the code the
# server's "连接其他设备…" window shows, shows the site with the device key,
# shows its unreachable page while host 1's cable is cut and the site again
# once it is back.
#   end_to_end_test.sh SITEBOX_EXE SOURCE_DIR     (through with-desktop)
# Exits 77 with the reason where it cannot run: not root, a tool missing, or
# a product that cannot serve HTTPS (no mod_ssl in its bin, or nothing
# answering HTTPS on officeport).
set -euo pipefail
exe=$1 src=$2
[ "$(id -u)" -eq 0 ] || { echo "SKIP: the office's network namespaces need root" >&2; exit 77; }
for tool in openssl Xvfb openbox xdotool dbus-run-session; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is missing" >&2; exit 77; }
done
[ -f "$src/tests/office/serving_lib.sh" ] || {
  echo "SKIP: the serving side's test steps (tests/office/serving_lib.sh) are not in this tree" >&2
  exit 77
}
export OFFICE_NAME=b-office-cli-e2e-$$ OFFICE_TRAP=0
# shellcheck source=hosts.sh
. "$src/tests/office/hosts.sh"
# shellcheck source=serving_lib.sh
. "$src/tests/office/serving_lib.sh"
serving_setup "Office Shop" com.example.office-e2e
client=
trap '{ [ -n "$client" ] && kill "$client" 2>/dev/null; } || true; serving_cleanup || true' EXIT INT TERM
# The product's own answer to whether it can serve HTTPS: the module in
# its bin, then the server on officeport (below).
[ -f "$work/product/bin/Apache/modules/mod_ssl.so" ] ||
  office_skip "the product carries no mod_ssl in bin/Apache/modules: it cannot serve HTTPS"
# shellcheck source=client_lib.sh
. "$src/tests/office/client_lib.sh"
office_up 2
office_bus 1
office_bus 2
serving_start
server=$(office_addr 1)
office_run 2 curl -sk -o /dev/null -m 5 "https://$server:$port/" ||
  office_skip "nothing answers HTTPS on $server:$port from the other host"
fingerprint=$(office_run 2 openssl s_client -connect "$server:$port" </dev/null 2>/dev/null |
  openssl x509 -noout -fingerprint -sha256 | sed 's/.*=//')
[ -n "$fingerprint" ] || fail "no certificate from the server"

client_product com.example.office-e2e "Office Shop"
client_desktop 2
client_start 2
# The code of the serving PC's pairing window, as its user reads it off.
serving_code
client_pair "$code_now" "$fingerprint"
serving_close_dialog
site="https://$server:$port/"
client_wait_for 60 client_traced " load-finished $site" || client_fail "the site was not shown"
! client_traced ' office-pair-required ' || client_fail "the server did not take the device key"
! pgrep -f "^$work/client/bin/" >/dev/null || client_fail "the client started servers of its own"
client_shot end-to-end-client

# The cable cut: the unreachable page (a reload asks for the page again);
# mended: the site again, by itself.
office_link_down 1
client_key F5
client_wait_for 120 client_traced ' office-unreachable ' || client_fail "no unreachable page"
office_link_up 1
client_wait_for 90 client_traced ' office-server-back ' || client_fail "the client did not notice the server is back"
back=$(grep -c " load-finished $site" "$work/client.trace")
client_wait_for 30 bash -c "[ \$(grep -c ' load-finished $site' '$work/client.trace') -gt $back ]" ||
  client_fail "the site did not come back"
kill "$client"
client_wait_for 60 bash -c "! kill -0 $client 2>/dev/null" || client_fail "the client did not end"
client=
echo "office end-to-end test passed"
