#!/usr/bin/env bash
# Three paired devices (hosts 2, 3 and 4) write 300 rows each into the
# serving product's one database (host 1) while its launcher is stopped
# and started again once in the middle: every row whose write was
# acknowledged is there at the end, once. A device retries a write that got
# no acknowledgement, as a till's application does; the table's key makes a
# retried row count once.
#   writers_test.sh SITEBOX_EXE SOURCE_DIR
set -uo pipefail
exe=$1 src=$2
here=$(cd "$(dirname "$0")" && pwd)
OFFICE_NAME=sbx-office-wr-$$
OFFICE_TRAP=0
. "$here/hosts.sh"
. "$here/serving_lib.sh"
serving_setup 三台收银 com.example.tills
rows=300
cat >"$work/product/www/till.php" <<'PHP'
<?php
// One row a request: ?client=C&n=N writes (C, N), ?client=C lists C's rows.
mysqli_report(MYSQLI_REPORT_ERROR | MYSQLI_REPORT_STRICT);
$db = new mysqli('127.0.0.1', 'root', '', '', (int) get_cfg_var('mysql.default_port'));
$db->query('CREATE DATABASE IF NOT EXISTS tills');
$db->query('CREATE TABLE IF NOT EXISTS tills.rows (client INT NOT NULL, n INT NOT NULL,
  PRIMARY KEY (client, n)) ENGINE=InnoDB');
$client = (int) ($_GET['client'] ?? 0);
if (isset($_GET['n'])) {
  $s = $db->prepare('INSERT IGNORE INTO tills.rows (client, n) VALUES (?, ?)');
  $n = (int) $_GET['n'];
  $s->bind_param('ii', $client, $n);
  $s->execute();
  echo 'ACK ', $n;
} else {
  foreach ($db->query("SELECT n FROM tills.rows WHERE client = $client ORDER BY n") as $row) {
    echo $row['n'], "\n";
  }
}
PHP
office_up 4
serving_start
say "pairing three devices"
declare -A keys
for h in 2 3 4; do keys[$h]=$(serving_pair "$h" "收银 $h") || exit 1; done

# Each device: every row tried until acknowledged, at most 120 tries a row
# and 10 seconds a try; the acknowledged rows go to acked.H.
writer() {
  local h=$1 n tries r
  for ((n = 1; n <= rows; n++)); do
    for ((tries = 0; tries < 120; tries++)); do
      r=$(office_run "$h" curl -sk -m 10 -b "siteboxdevice$port=${keys[$h]}" \
        "https://$server:$port/till.php?client=$h&n=$n" 2>/dev/null)
      if [ "$r" = "ACK $n" ]; then
        echo "$n" >>"$work/acked.$h"
        break
      fi
      sleep 0.25
    done
  done
  echo done >"$work/writer.$h"
}
say "writing"
writers=()
for h in 2 3 4; do
  : >"$work/acked.$h"
  writer "$h" &
  writers+=($!)
done
for _ in $(seq 600); do [ "$(wc -l <"$work/acked.2")" -ge 60 ] && break; sleep 0.1; done
[ "$(wc -l <"$work/acked.2")" -ge 60 ] || fail "the writers do not get on"
say "restarting the serving launcher after $(cat "$work"/acked.* | wc -l) rows"
kill -TERM "$launcher"
for _ in $(seq 600); do kill -0 "$launcher" 2>/dev/null || break; sleep 0.1; done
kill -0 "$launcher" 2>/dev/null && fail "the launcher did not end"
during=$(cat "$work"/acked.* | wc -l)
serving_start
say "started again after $during rows"
for _ in $(seq 1800); do
  [ -e "$work/writer.2" ] && [ -e "$work/writer.3" ] && [ -e "$work/writer.4" ] && break
  sleep 0.1
done
wait "${writers[@]}"
lost=0
for h in 2 3 4; do
  acked=$(sort -n "$work/acked.$h" | uniq | wc -l)
  office_run "$h" curl -sk -m 20 -b "siteboxdevice$port=${keys[$h]}" "https://$server:$port/till.php?client=$h" \
    >"$work/stored.$h"
  missing=$(comm -23 <(sort "$work/acked.$h" | uniq) <(sort "$work/stored.$h"))
  say "device $h: $acked acknowledged, $(wc -l <"$work/stored.$h") stored"
  [ -z "$missing" ] || { echo "device $h lost: $missing" >&2; lost=1; }
  [ "$acked" = "$rows" ] || { echo "device $h: only $acked of $rows acknowledged" >&2; lost=1; }
done
[ "$lost" = 0 ] || fail "acknowledged rows are missing"
grep -c ' load-finished ' "$work/trace" | grep -qx 2 || fail "the launcher did not start twice"
tray_key "$launcher" x
for _ in $(seq 300); do kill -0 "$launcher" 2>/dev/null || break; sleep 0.1; done
echo "office writers: 1 passed, 0 failed"
