# shellcheck shell=bash
# What the office client's tests share, sourced after hosts.sh with `exe`
# (the built sitebox), `src` (the source tree) and `work` (the test's folder)
# set: a client product, a desktop of its own on one host, its start, and
# its pairing as a user does it.
#   client_product APPID TITLE [LINE...]  the product in $work/client with
#                                         officerole=client and the LINEs
#                                         in its Config.ini
#   client_desktop HOST                   Xvfb, a window manager and a tray
#                                         host on HOST; $display
#   client_start HOST [ENV...]            the client launcher on HOST with
#                                         a session bus that starts nothing
#                                         (no secret store); $client, its
#                                         trace $work/client.trace
#   client_pair CODE FINGERPRINT          waits for the server to be found
#                                         and its FINGERPRINT shown, types
#                                         CODE, waits for the pairing
#   client_shot NAME                      a screenshot into $SITEBOX_SHOTS
#   client_key KEY                        KEY typed into the client's window
client_wait_for() { # SECONDS COMMAND...: polls COMMAND every 0.2 s, bounded
  local limit=$(($1 * 5)) n
  shift
  for ((n = 0; n < limit; n++)); do "$@" && return 0; sleep 0.2; done
  return 1
}
client_traced() { grep -q -- "$1" "$work/client.trace"; }
client_fail() {
  echo "FAIL: $*" >&2
  tail -n 60 "$work/client.trace" >&2 2>/dev/null || true
  exit 1
}
client_x() { office_run "$client_host" env DISPLAY="$display" "$@"; }
client_shot() { [ -z "${SITEBOX_SHOTS:-}" ] || client_x import -window root "$SITEBOX_SHOTS/$1.png"; }

client_product() {
  local appid=$1 title=$2
  shift 2
  prog=$work/client
  SITEBOX_EXE=$exe "$src/tools/make-product" "$prog" >/dev/null
  local lister lang line
  lister=$(dirname "$exe")/sitebox-res
  lang=$("$lister" "$prog/sitebox" | awk 'toupper($2) == "RES_CONFIG_INI" { print $1, $2, $3 }')
  # shellcheck disable=SC2086
  "$lister" "$prog/sitebox" $lang | sed -e '/^title=/d' -e '/^appid=/d' -e '/^officerole=/d' \
    >"$work/client.ini"
  printf '\ntitle=%s\nappid=%s\nofficerole=client\n' "$title" "$appid" >>"$work/client.ini"
  for line in "$@"; do echo "$line" >>"$work/client.ini"; done
  cp -p "$prog/sitebox" "$prog/sitebox.new"
  "$prog/sitebox" /config "$prog/sitebox.new" "$work/client.ini" >/dev/null || client_fail "/config failed"
  mv "$prog/sitebox.new" "$prog/sitebox"
  client_data=$work/client-share/$appid
  # The windows' class is the product id.
  client_appid=$appid
}

client_desktop() {
  client_host=$1
  office_bg "$client_host" "$work/xvfb.out" Xvfb -displayfd 1 -screen 0 1024x768x24 -nolisten tcp
  client_wait_for 20 grep -q '^[0-9]' "$work/xvfb.out" || client_fail "no virtual display"
  display=:$(head -1 "$work/xvfb.out")
  office_bg "$client_host" /dev/null env DISPLAY="$display" openbox
  office_bg "$client_host" /dev/null env DISPLAY="$display" trayer --edge top --align right \
    --widthtype pixel --width 64 --heighttype pixel --height 24 --SetDockType true --expand false
}

client_start() {
  local host=$1
  shift
  mkdir -p "$work/client-home" "$work/client-share" "$work/client-cache" "$work/client-tmp"
  # The session bus as the system sets one up, with nothing it can start on
  # demand: no secret store runs, so the device key goes to its 0600 file
  # (the store's own path is tests/office/secret_store_test.sh).
  sed -e '/servicedir/d' /usr/share/dbus-1/session.conf >"$work/session.conf"
  # Started as the launcher itself, so that $client is its process (under
  # the session bus's).
  office_bg "$host" "$work/client.trace" env -u DBUS_SESSION_BUS_ADDRESS DISPLAY="$display" \
    GDK_BACKEND=x11 HOME="$work/client-home" XDG_DATA_HOME="$work/client-share" \
    XDG_CACHE_HOME="$work/client-cache" TMPDIR="$work/client-tmp" SITEBOX_TRACE=1 \
    SITEBOX_SHOWCMD=6005 "$@" \
    dbus-run-session --config-file="$work/session.conf" -- "$prog/sitebox"
  client=$office_pid
}

client_pair() {
  local code=$1 fingerprint=$2 shown pair
  client_wait_for 60 client_traced ' office-fingerprint ' || client_fail "no server found and shown for pairing"
  shown=$(sed -n 's/.* office-fingerprint //p' "$work/client.trace" | head -1)
  [ "$shown" = "$fingerprint" ] || client_fail "fingerprint shown: $shown, the server's: $fingerprint"
  sleep 0.5
  client_shot pairing
  pair=$(client_x xdotool search --onlyvisible --name '连接到服务器电脑' | head -1)
  [ -n "$pair" ] || client_fail "no pairing window"
  # Typed as a user types (XTEST): the code box has the focus.
  client_x xdotool windowactivate --sync "$pair"
  client_x xdotool type --delay 30 "$code"
  client_x xdotool key Return
  client_wait_for 30 client_traced ' office-paired ' || client_fail "not paired"
}

client_key() {
  local w
  w=$(client_x xdotool search --onlyvisible --class "$client_appid" | tail -1)
  [ -n "$w" ] && client_x xdotool windowactivate --sync "$w"
  client_x xdotool key "$1"
}
