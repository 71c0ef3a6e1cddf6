# shellcheck shell=bash
# An office of the test's own on one machine: a switch and N hosts, each a
# network namespace with its own address on one bridge, and each with a mount
# namespace of its own where it runs its own system bus and avahi-daemon (and
# whatever else needs a private /run, such as CUPS). Nothing reaches the
# machine's own network: the bridge itself lives in a namespace of its own
# ("the switch"), the hosts have no route but their link, and the addresses
# are of the range kept for benchmarks (198.18.0.0/15), which no real
# network uses.
#
# Source it from a bash test that runs as root:
#   . tests/office/hosts.sh
#   office_up 3                  # hosts 1..3; exits 77 where it cannot
#   office_addr 1                # 198.18.35.1
#   office_run 1 CMD...          # CMD in host 1's network and mount namespace
#   office_bg 1 LOG CMD...       # the same in the background; its pid in $office_pid
#   office_bus 1                 # a system bus and avahi-daemon on host 1
#   office_link_down 1 / office_link_up 1   # cut and mend host 1's cable
#   office_down                  # everything torn down (office_up's trap does it)
# office_up sets a trap on EXIT, INT and TERM that calls office_down; a test
# with a cleanup of its own sets OFFICE_TRAP=0 before and calls office_down
# in it.
#
# Names: the namespaces are "$OFFICE_NAME-sw" and "$OFFICE_NAME-hN";
# OFFICE_NAME defaults to "office-PID", so two runs at once never meet. Every
# wait is bounded in time; office_down ends every process left in the hosts'
# namespaces, which are the test's own.
#
# Settings read by office_up: OFFICE_NAME, OFFICE_TRAP (1), OFFICE_IPV6 (0:
# IPv6 off in the hosts, so that every host has one address to name),
# OFFICE_NET (198.18.35: the first three parts of the hosts' addresses).

OFFICE_NAME=${OFFICE_NAME:-office-$$}
OFFICE_NET=${OFFICE_NET:-198.18.35}
office_hosts=0
office_holders=()   # per host: the pid that holds its mount namespace
office_daemons=()   # pids of the buses and avahi-daemons started here
office_pid=

office_skip() {
  echo "SKIP: $*" >&2
  exit 77
}

office_ns() { echo "$OFFICE_NAME-h$1"; }
office_switch() { echo "$OFFICE_NAME-sw"; }
office_addr() { echo "$OFFICE_NET.$1"; }
# The private folder of host I on the machine's file system (logs, the bus's
# and avahi's configuration); it is removed by office_down.
office_dir() { echo "${OFFICE_DIR:?office_up first}/h$1"; }

office_up() {
  local n=${1:?office_up N}
  [ "$(id -u)" -eq 0 ] || office_skip "network namespaces need root"
  local tool
  for tool in ip nsenter unshare; do
    command -v "$tool" >/dev/null || office_skip "$tool is missing (Debian packages iproute2, util-linux)"
  done
  OFFICE_DIR=$(mktemp -d "${TMPDIR:-/tmp}/$OFFICE_NAME.XXXXXX")
  chmod 755 "$OFFICE_DIR"
  if [ "${OFFICE_TRAP:-1}" = 1 ]; then trap 'office_down' EXIT INT TERM; fi
  local sw
  sw=$(office_switch)
  ip netns add "$sw" 2>/dev/null || office_skip "cannot make a network namespace (ip netns add)"
  ip -n "$sw" link add br0 type bridge
  # No querier runs here, so snooping would drop the multicast DNS-SD needs
  # once its timers run out.
  ip -n "$sw" link set br0 type bridge mcast_snooping 0
  ip -n "$sw" link set br0 up
  local i ns
  for ((i = 1; i <= n; i++)); do
    ns=$(office_ns "$i")
    ip netns add "$ns"
    # The pair is made inside the switch: no name of it ever exists in the
    # machine's own namespace.
    ip -n "$sw" link add "p$i" type veth peer name eth0 netns "$ns"
    ip -n "$sw" link set "p$i" master br0 up
    if [ "${OFFICE_IPV6:-0}" != 1 ]; then
      ip netns exec "$ns" sysctl -qw net.ipv6.conf.all.disable_ipv6=1 net.ipv6.conf.default.disable_ipv6=1
    fi
    ip -n "$ns" addr add "$(office_addr "$i")/24" dev eth0
    ip -n "$ns" link set lo up
    ip -n "$ns" link set eth0 up
    mkdir -p "$OFFICE_DIR/h$i"
    chmod 755 "$OFFICE_DIR/h$i"
    # The mount namespace is held by a process that waits for the end; the
    # host's /run is a tmpfs of its own, so its bus, avahi-daemon and print
    # service have the paths they expect without meeting the machine's.
    ip netns exec "$ns" unshare --mount --propagation private -- sh -c '
      mount -t tmpfs -o mode=755 office-run /run &&
      mkdir -p /run/dbus /run/avahi-daemon /run/cups /run/lock /run/user &&
      chmod 1777 /run/lock && exec sleep 7200' >"$OFFICE_DIR/h$i/holder.log" 2>&1 &
    office_holders[i]=$!
    office_hosts=$i
  done
  # The holders are in their namespaces once /run is theirs.
  local t
  for ((i = 1; i <= n; i++)); do
    for ((t = 0; t < 100; t++)); do
      [ -d "/proc/${office_holders[i]}" ] || { cat "$OFFICE_DIR/h$i/holder.log" >&2; office_skip "host $i has no mount namespace (unshare --mount)"; }
      [ "$(readlink "/proc/${office_holders[i]}/exe")" = "$(readlink -f "$(command -v sleep)")" ] && break
      sleep 0.05
    done
  done
  # Every host reaches every other before the test begins.
  for ((i = 2; i <= n; i++)); do
    for ((t = 0; t < 50; t++)); do
      office_run 1 ping -c1 -W1 "$(office_addr "$i")" >/dev/null 2>&1 && break
      sleep 0.1
    done
  done
}

# Runs CMD in host I's network and mount namespace, with the caller's
# environment and folder.
office_run() {
  local i=$1
  shift
  nsenter -t "${office_holders[i]:?no host $i}" -n -m --wd="$PWD" -- "$@"
}

# office_bg I LOG CMD...: runs CMD on host I in the background, its output to
# LOG; its pid (nsenter's, which becomes CMD's) in $office_pid.
office_bg() {
  local i=$1 log=$2
  shift 2
  nsenter -t "${office_holders[i]:?no host $i}" -n -m --wd="$PWD" -- "$@" >"$log" 2>&1 &
  office_pid=$!
}

# A system bus and avahi-daemon on host I, announcing under the host name
# "$OFFICE_NAME-hI". Returns once avahi answers on the bus (bounded); exits
# 77 where avahi-daemon or dbus-daemon is missing.
office_bus() {
  local i=$1 dir
  dir=$(office_dir "$i")
  command -v dbus-daemon >/dev/null || office_skip "dbus-daemon is missing (Debian package dbus)"
  command -v avahi-daemon >/dev/null || office_skip "avahi-daemon is missing (Debian package avahi-daemon)"
  office_bg "$i" "$dir/dbus.log" dbus-daemon --system --nofork --nopidfile
  office_daemons+=("$office_pid")
  local t
  for ((t = 0; t < 100; t++)); do
    office_run "$i" test -S /run/dbus/system_bus_socket && break
    sleep 0.05
  done
  # The machine's own configuration, with a host name of this host's: all
  # the hosts share the machine's name, and avahi would rename them one by
  # one while they meet.
  sed -e "/^\[server\]/a host-name=$(office_ns "$i")" -e '/^host-name=/d' \
    /etc/avahi/avahi-daemon.conf >"$dir/avahi-daemon.conf"
  office_bg "$i" "$dir/avahi.log" avahi-daemon --no-drop-root --no-chroot --no-rlimits -f "$dir/avahi-daemon.conf"
  office_daemons+=("$office_pid")
  for ((t = 0; t < 100; t++)); do
    office_run "$i" avahi-daemon -c 2>/dev/null && grep -q 'Server startup complete' "$dir/avahi.log" && return 0
    sleep 0.1
  done
  cat "$dir/avahi.log" >&2
  echo "office: avahi-daemon on host $i did not start" >&2
  return 1
}

# The environment that reaches host I's system bus: use it with office_run
# (office_run 1 env "$(office_bus_env)" CMD); /run is the host's own, so it
# is the usual address.
office_bus_env() { echo "DBUS_SYSTEM_BUS_ADDRESS=unix:path=/run/dbus/system_bus_socket"; }

office_link_down() { ip -n "$(office_switch)" link set "p$1" down; }
office_link_up() { ip -n "$(office_switch)" link set "p$1" up; }

# Ends every process in the hosts' namespaces (the test's own: nothing else
# runs there), then the namespaces and the folder. Safe to call twice.
office_down() {
  local i ns pids t
  trap - EXIT INT TERM
  for pid in "${office_daemons[@]}"; do kill "$pid" 2>/dev/null || true; done
  for ((i = 1; i <= office_hosts; i++)); do
    ns=$(office_ns "$i")
    pids=$(ip netns pids "$ns" 2>/dev/null) || continue
    [ -n "$pids" ] && kill $pids 2>/dev/null
  done
  for ((t = 0; t < 50; t++)); do
    pids=""
    for ((i = 1; i <= office_hosts; i++)); do pids+=$(ip netns pids "$(office_ns "$i")" 2>/dev/null); done
    [ -z "$pids" ] && break
    sleep 0.1
  done
  for ((i = 1; i <= office_hosts; i++)); do
    ns=$(office_ns "$i")
    pids=$(ip netns pids "$ns" 2>/dev/null) && [ -n "$pids" ] && kill -KILL $pids 2>/dev/null
    ip netns del "$ns" 2>/dev/null
  done
  ip netns del "$(office_switch)" 2>/dev/null
  wait 2>/dev/null
  [ -n "${OFFICE_DIR:-}" ] && rm -rf "$OFFICE_DIR"
  office_hosts=0
  return 0
}
