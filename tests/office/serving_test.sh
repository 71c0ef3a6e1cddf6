#!/usr/bin/env bash
# The office's serving product on a network of the test's own (hosts.sh):
# host 1 runs the product with Config.ini's ip=0.0.0.0 as an ordinary user on
# the desktop this script runs on (with-desktop); host 2 is a guest and then
# a guesser, host 3 a browser (curl with its cookie jar).
#   - the guest gets nothing of the site over HTTP or HTTPS, only the
#     pairing page (status, header and body checked; no PHP of the site ran);
#   - 100 wrong codes in a row end in the lock-out, the right code is refused
#     during it and taken once it is over; the output goes to $GUESSING_OUT;
#   - the browser pairs with the code from the dialog and gets the site, with
#     the device's server variables; removed in the dialog (its button
#     clicked), its next request is refused;
#   - the announcement through host 1's avahi-daemon is seen from host 2;
#   - closing the window while devices were seen asks whether to keep
#     serving; "yes" keeps the servers running until the tray's exit.
# Screenshots go to $SITEBOX_TEST_SHOTS when it is set.
#   serving_test.sh SITEBOX_EXE SOURCE_DIR
set -uo pipefail
exe=$1 src=$2
here=$(cd "$(dirname "$0")" && pwd)
OFFICE_NAME=sbx-office-srv-$$
OFFICE_TRAP=0
. "$here/hosts.sh"
. "$here/serving_lib.sh"
serving_setup 街角小店 com.example.cornershop
# A page of the site that says it ran, and one that shows what a device is.
mkdir -m 777 "$work/ran"
cat >"$work/product/www/marker.php" <<PHP
<?php file_put_contents('$work/ran/' . getmypid(), \$_SERVER['REQUEST_URI']); echo 'SITE-MARKER';
PHP
cat >"$work/product/www/device.php" <<'PHP'
<?php echo 'device=', $_SERVER['SITEBOX_DEVICE_ID'] ?? '-', ' name=', $_SERVER['SITEBOX_DEVICE_NAME'] ?? '-',
  ' method=', $_SERVER['REQUEST_METHOD'];
PHP
# A front controller, as frameworks ship it: the device's names reach the
# script behind the site's own rewrite too.
mkdir -p "$work/product/www/fc"
printf 'RewriteEngine On\nRewriteRule ^ index.php [L]\n' >"$work/product/www/fc/.htaccess"
cat >"$work/product/www/fc/index.php" <<'PHP'
<?php echo 'fc device=', $_SERVER['SITEBOX_DEVICE_ID'] ?? '-', ' https=', $_SERVER['HTTPS'] ?? '-';
PHP
office_up 3
for i in 1 2; do office_bus "$i" || fail "no avahi-daemon on host $i"; done
serving_start

# ---- A guest --------------------------------------------------------------
say "guest"
out=$(office_run 2 curl -s -m 5 -o "$work/body" -w '%{http_code} %{redirect_url}' "http://$server:8765/marker.php?x=1")
[ "$out" = "302 https://$server:$port/marker.php?x=1" ] || fail "plain HTTP answered: $out"
grep -q SITE-MARKER "$work/body" && fail "plain HTTP carried the site"
out=$(office_run 2 curl -s -m 5 -o "$work/body" -w '%{http_code}' -X POST -d a=b "http://$server:8765/marker.php")
[ "$out" = 302 ] || fail "a plain POST got $out"
for path in / /marker.php /device.php /phpmyadmin/ /.htaccess "/x/../marker.php" /index.php?s=1; do
  code=$(office_run 2 curl -sk -m 5 -D "$work/head" -o "$work/body" -w '%{http_code}' "https://$server:$port$path")
  [ "$code" = 403 ] || fail "HTTPS $path answered $code"
  grep -qi '^X-Sitebox-Pair: required' "$work/head" || fail "HTTPS $path: no pairing header"
  grep -q 'name="code"' "$work/body" || fail "HTTPS $path: not the pairing page"
  grep -q SITE-MARKER "$work/body" && fail "HTTPS $path carried the site"
done
# A path the web server itself refuses gets its refusal, no page either.
code=$(office_run 2 curl -sk -m 5 -o "$work/body" -w '%{http_code}' "https://$server:$port/%2e%2e/etc/passwd")
[ "$code" = 400 ] || [ "$code" = 403 ] || fail "a path out of the site answered $code"
grep -q root: "$work/body" && fail "a path out of the site was served"
# A made-up key is no device's.
fake=$(head -c 32 /dev/urandom | od -An -tx1 | tr -d ' \n')
code=$(office_run 2 curl -sk -m 5 -o /dev/null -w '%{http_code}' -b "siteboxdevice$port=$fake" "https://$server:$port/marker.php")
[ "$code" = 403 ] || fail "a made-up key got $code"
code=$(office_run 2 curl -sk -m 5 -o /dev/null -w '%{http_code}' -H "Host: evil.example" "https://$server:$port/")
[ "$code" = 421 ] || fail "another host name got $code"
[ -z "$(ls -A "$work/ran")" ] || fail "the site's PHP ran for the guest: $(cat "$work"/ran/*)"
shoot guest-done.png

# ---- The dialog and its code ---------------------------------------------
serving_code
right=$code_now
wait_trace ' office-dialog-shown' 50 || fail "no dialog"
sleep 1
shoot pairing-dialog.png

# ---- Guessing -------------------------------------------------------------
say "guessing"
guess_log=${GUESSING_OUT:-$work/guessing.txt}
{
  echo "100 wrong codes from $(office_addr 2) to https://$server:$port/.sitebox-pair/api, then the right one"
  start=$(date +%s.%N)
  for i in $(seq 1 100); do
    wrong=$(printf '%06d' $(((10#$right + i) % 1000000)))
    r=$(office_run 2 curl -sk -m 10 -o /dev/null -w '%{http_code}' -d "code=$wrong&name=guess" \
      "https://$server:$port/.sitebox-pair/api")
    echo "try $i code $wrong -> $r"
  done
  echo "100 tries took $(echo "$(date +%s.%N) - $start" | bc) s"
  r=$(office_run 2 curl -sk -m 10 -w ' %{http_code}' -d "code=$right&name=guess" \
    "https://$server:$port/.sitebox-pair/api")
  echo "the right code during the lock-out -> $r"
} >"$guess_log" 2>&1
grep -c -- '-> 403$' "$guess_log" | grep -qx 4 || fail "not four plain refusals before the lock-out: $(head -8 "$guess_log")"
[ "$(grep -c -- '-> 429$' "$guess_log")" = 96 ] || fail "the lock-out did not hold: $(grep -c -- '-> 429$' "$guess_log") of 96"
grep -q 'lock-out -> .*"retry":[0-9]*} 429$' "$guess_log" || fail "the right code was not refused during the lock-out"
grep -q '"key"' "$guess_log" && fail "a key was handed out to the guesser"

# ---- A browser pairs (host 3) --------------------------------------------
say "browser"
jar=$work/jar
code=$(office_run 3 curl -sk -m 10 -c "$jar" -b "$jar" -o /dev/null -w '%{http_code} %{redirect_url}' \
  --data-urlencode "code=$right" --data-urlencode "name=前台 收银" "https://$server:$port/.sitebox-pair/")
[ "$code" = "303 https://$server:$port/" ] || fail "the browser's pairing answered $code"
grep -q "siteboxdevice$port" "$jar" || fail "no device cookie"
grep "siteboxdevice$port" "$jar" | grep -q TRUE || fail "the device cookie is not Secure"
out=$(office_run 3 curl -sk -m 10 -b "$jar" "https://$server:$port/marker.php")
[ "$out" = SITE-MARKER ] || fail "the paired browser did not get the site: $out"
out=$(office_run 3 curl -sk -m 10 -b "$jar" -X POST -H "Origin: https://$server:$port" -d a=1 "https://$server:$port/device.php")
echo "$out" | grep -Eq '^device=[0-9a-f]{16} name=前台 收银 method=POST$' || fail "the site sees: $out"
fc=$(office_run 3 curl -sk -m 10 -b "$jar" "https://$server:$port/fc/some/route")
echo "$fc" | grep -Eq '^fc device=[0-9a-f]{16} https=on$' || fail "behind the site's rewrite the site sees: $fc"
code=$(office_run 3 curl -sk -m 10 -b "$jar" -o /dev/null -w '%{http_code}' "https://$server:$port/phpmyadmin/")
[ "$code" = 403 ] || fail "phpMyAdmin over the network answered $code"
code=$(office_run 3 curl -sk -m 10 -b "$jar" -o /dev/null -w '%{http_code}' -X POST -H "Origin: http://evil.example" "https://$server:$port/device.php")
[ "$code" = 403 ] || fail "another site's post got $code"
device=$(echo "$out" | sed 's/^device=\([0-9a-f]*\).*/\1/')
# The server keeps the key's hash only.
key=$(grep "siteboxdevice$port" "$jar" | awk '{print $7}')
grep -rq "$key" "$work/share" "$work/tmp" && fail "the device key is kept in the clear"
ls -l "$work/share/com.example.cornershop/office/server.key" | grep -q '^-rw-------' || fail "the key file is not 0600"

# ---- Removed in the dialog -------------------------------------------------
say "remove"
wait_trace "office-remove-button $device " 100 || fail "the dialog does not list the device"
sleep 1
shoot pairing-dialog-device.png
read -r x y < <(grep "office-remove-button $device " "$work/trace" | tail -1 | awk '{print $5, $6}')
xdotool mousemove "$x" "$y" click 1
wait_trace "office-device-removed $device" 50 || fail "the remove button did nothing"
code=$(office_run 3 curl -sk -m 10 -b "$jar" -D "$work/head" -o "$work/body" -w '%{http_code}' "https://$server:$port/marker.php")
[ "$code" = 403 ] || fail "a removed device got $code"
grep -qi '^X-Sitebox-Pair: required' "$work/head" || fail "a removed device got no pairing header"
serving_close_dialog

# ---- The guesser after its lock-out ------------------------------------------
say "after the lock-out"
retry=$(grep 'lock-out ->' "$guess_log" | sed 's/.*"retry":\([0-9]*\).*/\1/')
sleep $((retry + 1))
serving_code
r=$(office_run 2 curl -sk -m 10 -c "$work/jar2" -w ' %{http_code}' -d "code=$code_now&name=平板" \
  "https://$server:$port/.sitebox-pair/api")
echo "after the lock-out, a new right code -> $(echo "$r" | sed 's/"key":"\([0-9a-f]\{8\}\)[0-9a-f]*"/"key":"\1…"/')" >>"$guess_log"
echo "$r" | grep -q '"key":"[0-9a-f]\{64\}".* 200$' || fail "the right code after the lock-out: $r"
key2=$(echo "$r" | sed 's/.*"key":"\([0-9a-f]*\)".*/\1/')
serving_close_dialog

# ---- Found on the network --------------------------------------------------
say "avahi"
found=""
for _ in $(seq 40); do
  found=$(office_run 2 timeout 5 avahi-browse -rpt _sitebox._tcp 2>/dev/null | grep '^=' | grep ";$server;" || true)
  [ -n "$found" ] && break
  sleep 0.25
done
[ -n "$found" ] || fail "host 2 does not see the announcement"
echo "$found" | grep -q ";$port;" || fail "the announcement names another port: $found"
echo "$found" | grep -q 'appid=com.example.cornershop' || fail "no appid in the announcement: $found"
# avahi-browse -p writes each byte of the name beyond ASCII as \DDD.
title_bytes=$(printf '街角小店' | od -An -tu1 | tr -s ' ' '\n' | sed '/^$/d' | sed 's/^/\\/' | tr -d '\n')
echo "$found" | grep -qF ";$title_bytes;" || fail "the announcement is not the title: $found"

# ---- Closing the window while a device uses the site -------------------------
say "close"
code=$(office_run 2 curl -sk -m 10 -o /dev/null -w '%{http_code}' -b "siteboxdevice$port=$key2" "https://$server:$port/marker.php")
[ "$code" = 200 ] || fail "the tablet did not get the site: $code"
win=$(xdotool search --onlyvisible --pid "$launcher" --name '街角小店' | head -1)
[ -n "$win" ] || fail "no main window"
# The window manager's close (openbox's Alt+F4), as the title bar's button.
xdotool windowactivate --sync "$win" key alt+F4
wait_trace ' office-keep-serving-asked' 50 || fail "closing did not ask"
sleep 1
shoot keep-serving-question.png
xdotool key alt+y
wait_trace ' office-serving-from-tray' 50 || fail "yes did not keep serving"
sleep 1
kill -0 "$launcher" 2>/dev/null || fail "the launcher ended"
code=$(office_run 2 curl -sk -m 10 -o /dev/null -w '%{http_code}' -b "siteboxdevice$port=$key2" "https://$server:$port/marker.php")
[ "$code" = 200 ] || fail "after the window closed the tablet got $code"
tray_key "$launcher" x
for _ in $(seq 300); do kill -0 "$launcher" 2>/dev/null || break; sleep 0.1; done
kill -0 "$launcher" 2>/dev/null && fail "the tray's exit did not end the launcher"
code=$(office_run 2 curl -sk -m 5 -o /dev/null -w '%{http_code}' "https://$server:$port/" 2>/dev/null)
[ "$code" = 000 ] || fail "the server still answers after the exit: $code"
# The certificate stays for the next start.
[ -s "$work/share/com.example.cornershop/office/server.crt" ] || fail "the certificate went"
echo "office serving: 1 passed, 0 failed"
