#!/usr/bin/env bash
# The site's mail, end to end, on a user's machine: PHP's mail() in a
# product, the product's sendmail and outbox, and the carried msmtp against
# the test's own SMTP server (smtp_server.py: STARTTLS with a certificate of
# the test's own authority, a login required). The authority is trusted the
# way the product trusts any server: through the system's certificate store,
# which a mount namespace extends with it; the password is in a secret store
# of the test's own (gnome-keyring, unlocked, on the test's session bus).
# The product runs as an ordinary user with the build machine's PHP hidden.
#
#   without settings      mail() says true, the message waits, the bar says why
#   the server is down    it still waits, the bar says it cannot connect
#   the server is back    the retry sends it, once
#   a wrong password      the next message waits, the bar says the login failed
#   the next start        with the right password it goes, once
#
#   mail_test.sh SITEBOX_EXE SOURCE_DIR [SHOTS_DIR]   (or SITEBOX_TEST_SHOTS=DIR)
# Runs on a virtual desktop (tests/gui/with-desktop); needs root for the
# mount namespace and the user. Exits 77 with the reason where it cannot run.
set -euo pipefail
exe=$1 src=$2 shots=${3:-${SITEBOX_TEST_SHOTS:-}}
skip() { echo "SKIP: $*"; exit 77; }
fail() {
  echo "FAIL: $*" >&2
  for f in "$work"/trace "$work"/smtp.log; do
    [ -f "$f" ] && { echo "--- $f" >&2; tail -30 "$f" >&2; }
  done
  exit 1
}

[ "$(id -u)" -eq 0 ] || skip "the user's machine is a mount namespace and another user: both need root"
store=/etc/ssl/certs/ca-certificates.crt
[ -f "$store" ] || skip "no certificate store at $store"
for tool in unshare runuser openssl curl dbus-run-session gnome-keyring-daemon secret-tool; do
  command -v "$tool" >/dev/null || skip "$tool is not installed"
done
/usr/bin/python3 -c 'import aiosmtpd' 2>/dev/null || skip "python3-aiosmtpd is not installed"
[ -n "${DISPLAY:-}" ] || skip "no display: run it through tests/gui/with-desktop"

user=sbxmail
"$src/tests/support/ensure-user" "$user" >/dev/null || fail "cannot make the user $user"
work=$(mktemp -d /tmp/sitebox-mail.XXXXXX)
chmod 0755 "$work"
prog=$work/product
cleanup() {
  local p
  for p in $(pgrep -u "$user" -f "^$prog/|smtp_server.py|gnome-keyring-daemon" || true); do
    kill -KILL "$p" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT

SITEBOX_EXE=$exe "$src/tools/make-product" --no-mysql "$prog" >/dev/null
cp "$prog/sitebox" "$work/pristine"
cat >"$prog/www/mail.php" <<'PHP'
<?php
$ok = mail('bob@example.com', $_GET['subject'] ?? 'hello', "Sent by the site.\n",
           'From: shop@example.com');
echo $ok ? 'mail-accepted' : 'mail-refused';
PHP
"$src/tests/gui/make-test-tls" "$work" "$store" >/dev/null 2>&1
mkdir -p "$work/home" "$work/tmp" "$work/run" "$work/spool"
cp "$src/tests/servers/smtp_server.py" "$work/"
chown "$user:" "$work"
chown -R "$user:" "$work/product" "$work/home" "$work/tmp" "$work/run" "$work/spool"
chmod 0700 "$work/tmp" "$work/run"
chmod 0644 "$work/server.key"

# The scenario, as the user, on the user's own session bus.
cat >"$work/scenario.sh" <<'SCENARIO'
set -euo pipefail
work=$1 prog=$1/product
hash=$(printf %s "$prog/sitebox" | md5sum | cut -d' ' -f1)
run=$work/tmp/$hash
fail() {
  echo "FAIL: $*" >&2
  echo "outbox: $(find "$work/home/share" -path '*/outbox/*' -printf '%f ' 2>/dev/null)" >&2
  echo "received: $(ls "$work/spool" | tr '\n' ' ')" >&2
  exit 1
}
printf 'keyring-unlock' | gnome-keyring-daemon --unlock --components=secrets --daemonize >/dev/null
password() { printf %s "$1" | secret-tool store --label=test host 127.0.0.1 service smtp user alice; }

smtp=
smtp_start() { # smtp_start PORT
  rm -f "$work/spool/port"
  /usr/bin/python3 "$work/smtp_server.py" "$1" "$work/server.pem" "$work/server.key" alice right-pw \
    "$work/spool" >>"$work/smtp.log" 2>&1 &
  smtp=$!
  for _ in $(seq 100); do [ -f "$work/spool/port" ] && break; sleep 0.1; done
  [ -f "$work/spool/port" ] || fail "the SMTP server did not start"
}
smtp_stop() { kill "$smtp"; wait "$smtp" 2>/dev/null || true; }
config() { # config [MAIL KEYS]: the author's Config.ini
  printf '[INI]\ntitle=Sitebox mail\nport=8080\nip=127.0.0.1\nbrand=0\n%s' "${1:-}" >"$work/config.ini"
  "$work/pristine" /config "$prog/sitebox" "$work/config.ini"
}
launcher=
start() {
  SITEBOX_SHOWCMD=6005 SITEBOX_TRACE=1 "$prog/sitebox" 2>>"$work/trace" &
  launcher=$!
  port=
  for _ in $(seq 300); do
    port=$(sed -n 's/^Listen 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$run/httpd.conf" 2>/dev/null || true)
    [ -n "$port" ] && curl -s -o /dev/null "http://127.0.0.1:$port/" && break
    port=
    sleep 0.1
  done
  [ -n "$port" ] || fail "the product did not serve its site"
}
stop() { kill -TERM "$launcher"; wait "$launcher" 2>/dev/null || true; }
mail() { # mail SUBJECT: the site's page, with the run's key as the window sends it
  local key
  key=$(grep -o "sitebox$port=[0-9a-f]*" "$run/httpd.conf" | head -1 | cut -d= -f2)
  curl -sS -b "sitebox$port=$key" "http://127.0.0.1:$port/mail.php?subject=$1"
}
outbox() { find "$work/home/share" -path '*/outbox/*.msg' | wc -l; }
# PHP ends the header's lines with CR LF.
received() { grep -lE "^Subject: $1"$'\r'"?\$" "$work"/spool/*.eml 2>/dev/null | wc -l; }
# Waits up to SECONDS for the bar to say TEXT.
shown() { # shown SECONDS TEXT
  for _ in $(seq $(($1 * 10))); do
    grep -q "outbox-shown .*$2" "$work/trace" && return 0
    sleep 0.1
  done
  fail "the window never said '$2'; it said: $(grep outbox- "$work/trace" | tail -3)"
}
shot() { [ -z "${SHOTS:-}" ] || { sleep 1; import -window root "$SHOTS/$1.png"; }; }

# Without settings: mail() says yes, the message waits and the bar says why.
config
start
[ "$(mail first)" = mail-accepted ] || fail "mail() refused a message that could be kept"
shown 20 "1 封邮件尚未发出：尚未设置发信服务器"
[ "$(outbox)" = 1 ] || fail "the message is not in the outbox"
[ "$(stat -c %a "$(dirname "$(find "$work/home/share" -path '*/outbox/*.msg')")")" = 700 ] ||
  fail "the outbox is not private"
shot outbox-not-set-up
stop

# The author's preset, the right password, the server down: still waiting.
smtp_start 0
smtp_port=$(cat "$work/spool/port")
smtp_stop
password right-pw
config "smtphost=127.0.0.1
smtpport=$smtp_port
smtpsecurity=starttls
smtpuser=alice
"
: >"$work/trace"
start
shown 60 "1 封邮件尚未发出：无法连接发信服务器"
shot outbox-server-down
[ "$(outbox)" = 1 ] || fail "the message left the outbox without being sent"
# The server comes back: the retry (after half a minute) sends it, once.
smtp_start "$smtp_port"
for _ in $(seq 600); do [ "$(received first)" = 1 ] && [ "$(outbox)" = 0 ] && break; sleep 0.1; done
[ "$(received first)" = 1 ] || fail "the message did not arrive once after the server came back"
[ "$(outbox)" = 0 ] || fail "a sent message stayed in the outbox"
grep -q "outbox-hidden" "$work/trace" || fail "the bar still tells of mail that went"

# A wrong password: the next message waits, and the bar says the login failed.
password wrong-pw
[ "$(mail second)" = mail-accepted ] || fail "mail() refused the second message"
shown 60 "1 封邮件尚未发出：发信服务器拒绝了登录"
shot outbox-wrong-password
[ "$(received second)" = 0 ] || fail "a message went with a wrong password"
[ "$(outbox)" = 1 ] || fail "the refused message is not in the outbox"
stop

# The right password and a new start: it goes, once, and nothing else twice.
password right-pw
: >"$work/trace"
start
for _ in $(seq 300); do [ "$(outbox)" = 0 ] && break; sleep 0.1; done
[ "$(outbox)" = 0 ] || fail "the waiting message did not go at the next start"
stop
[ "$(received second)" = 1 ] || fail "the second message did not arrive once"
[ "$(received first)" = 1 ] || fail "the first message arrived again"
[ "$(ls "$work"/spool/*.eml | wc -l)" = 2 ] || fail "the server got more than the two messages"
grep -q "^X-Envelope-To: bob@example.com$" "$work"/spool/1.eml || fail "the envelope lost its recipient"
smtp_stop
echo "mail: every case passed"
SCENARIO

[ -z "$shots" ] || { mkdir -p "$shots"; chmod 0777 "$shots"; }
unshare --mount --propagation private -- sh -c '
  mount --bind "$2/bundle.crt" "$5" || exit 126
  for d in /var/lib/php /etc/php /usr/share/php; do
    [ ! -d "$d" ] || mount -t tmpfs -o mode=0755,size=1m tmpfs "$d" || exit 126
  done
  exec runuser -u "$1" -- env HOME="$2/home" TMPDIR="$2/tmp" XDG_DATA_HOME="$2/home/share" \
    XDG_RUNTIME_DIR="$2/run" SHOTS="$3" DISPLAY="$4" \
    dbus-run-session -- bash "$2/scenario.sh" "$2"
' sh "$user" "$work" "$shots" "$DISPLAY" "$store" || fail "the scenario failed"
