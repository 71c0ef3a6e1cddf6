#!/usr/bin/env bash
# The office harness itself (tests/office/hosts.sh): two hosts reach each
# other and nothing else, a service one announces through its avahi-daemon is
# found by the other's, a cut cable parts them and a mended one joins them
# again, and the end leaves no namespace, process or folder behind.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
OFFICE_NAME=sbx-office-harness-$$
. "$here/hosts.sh"
command -v avahi-browse >/dev/null || office_skip "avahi-browse is missing (Debian package avahi-utils)"
command -v ping >/dev/null || office_skip "ping is missing (Debian package iputils-ping)"
fail() { echo "FAIL: $*" >&2; exit 1; }

office_up 2
office_run 1 ping -c1 -W2 "$(office_addr 2)" >/dev/null || fail "host 1 does not reach host 2"
# No route leads out: only the hosts' own network is there.
office_run 1 ip route | grep -q default && fail "host 1 has a default route"
office_run 1 test -e /run/netns && fail "host 1 sees the machine's /run"

office_bus 1 || fail "no avahi on host 1"
office_bus 2 || fail "no avahi on host 2"
office_bg 1 "$(office_dir 1)/publish.log" avahi-publish -s "Harness Shop" _sitebox._tcp 8766 appid=com.example.harness
found=""
for _ in $(seq 40); do
  found=$(office_run 2 timeout 5 avahi-browse -rpt _sitebox._tcp 2>/dev/null | grep '^=' | grep -F 'Harness\032Shop' || true)
  [ -n "$found" ] && break
  sleep 0.25
done
[ -n "$found" ] || fail "host 2 does not see host 1's service"
echo "$found" | grep -q "$(office_addr 1);8766;" || fail "the service names another address: $found"
echo "$found" | grep -q 'appid=com.example.harness' || fail "the TXT record is lost: $found"

office_link_down 1
office_run 2 ping -c1 -W1 "$(office_addr 1)" >/dev/null 2>&1 && fail "a cut cable still carries"
office_link_up 1
ok=0
for _ in $(seq 50); do
  office_run 2 ping -c1 -W1 "$(office_addr 1)" >/dev/null 2>&1 && { ok=1; break; }
  sleep 0.1
done
[ "$ok" = 1 ] || fail "a mended cable carries nothing"

dir=$OFFICE_DIR
office_down
ip netns list | grep -q "^$OFFICE_NAME-" && fail "namespaces left: $(ip netns list | grep "^$OFFICE_NAME-")"
[ -e "$dir" ] && fail "folder left: $dir"
echo "office harness: 1 passed, 0 failed"
