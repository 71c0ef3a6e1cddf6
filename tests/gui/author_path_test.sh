#!/usr/bin/env bash
# The author's path, from the released kit to an installed product, with the
# system's server packages hidden as on an author's desktop without them (a
# mount namespace of the test's own, root only). The author, an ordinary
# user, unpacks the kit and starts it: the starter page answers with the
# database; adds a page that creates a table and a row through "localhost";
# makes a product folder with a runme of the title, product id and icon by
# the guide's command-line route; deletes phpMyAdmin with Down Size's worker
# (which starts the product again); imports a dump from the terminal; makes
# the signing key and the Debian package into folders not there yet. Root installs it; another ordinary user
# starts it: the window bears the new title, the menu entry the new icon, the
# author's row is in that user's own data, and phpMyAdmin is gone.
#   with-desktop author_path_test.sh SITEBOX_EXE RELEASE_DIR
set -euo pipefail
tests=$(dirname "$(readlink -f "$0")")
# The product's pages, as its window asks for them: with the run's key.
site() { local port=$1; shift; curl -b "$("$tests/site-key" "$port")" "$@"; }
exe=$1 release=$2
if [ -z "${SITEBOX_TEST_IN_NAMESPACE:-}" ]; then
  [ "$(id -u)" = 0 ] || { echo "SKIP: hiding the server packages and installing a package need root"; exit 77; }
  unshare -m --propagation private true 2>/dev/null || { echo "SKIP: no mount namespace can be made here"; exit 77; }
  exec unshare -m --propagation private env SITEBOX_TEST_IN_NAMESPACE=1 "$0" "$@"
fi
for tool in dpkg-deb dpkg convert xdotool runuser useradd curl; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done
tarball=$(find "$release" -maxdepth 1 -name 'sitebox-*-linux-x86_64.tar.gz' 2>/dev/null | head -1)
[ -n "$tarball" ] || { echo "SKIP: no release in $release (servers.make_release makes it)"; exit 77; }

id=org.sitebox.authorpath
title="Author Path Shop"
author=sbxuser user=sbxauthor2
work=$(mktemp -d)
chmod 0755 "$work"
made_user=0
cleanup() {
  pkill -KILL -f "^/opt/$id/" 2>/dev/null || true
  pkill -KILL -f "^$work/" 2>/dev/null || true
  dpkg -P "$id" >/dev/null 2>&1 || true
  [ "$made_user" = 0 ] || userdel "$user" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; for f in "$work"/*.log; do [ -f "$f" ] && { echo "== $f" >&2; tail -30 "$f" >&2; }; done; exit 1; }

"$tests/../support/ensure-user" "$author" >/dev/null || fail "cannot make the user $author"
if ! id -u "$user" >/dev/null 2>&1; then
  "$tests/../support/ensure-user" "$user" >/dev/null || fail "cannot make the user $user"
  made_user=1
fi
for u in "$author" "$user"; do
  mkdir -p "$work/home-$u"
  chown "$u:" "$work/home-$u"
done
rm -rf "/tmp/sitebox-$(id -u "$author")" "/tmp/sitebox-$(id -u "$user")"

# The servers as Debian installs them, hidden behind empty files and folders.
mkdir "$work/empty-folder"
: >"$work/empty-file"
for f in /usr/sbin/apache2 /usr/sbin/mariadbd /usr/bin/mariadb-install-db; do
  [ ! -e "$f" ] || mount --bind "$work/empty-file" "$f"
done
for d in /usr/lib/apache2 /usr/lib/php /usr/share/php /usr/share/mysql /usr/share/phpmyadmin \
  /etc/apache2 /etc/mysql /etc/phpmyadmin; do
  [ ! -d "$d" ] || mount --bind "$work/empty-folder" "$d"
done

as_author() { runuser -u "$author" -- env -i HOME="$work/home-$author" PATH=/usr/bin:/bin "$@"; }
# Starts PROGRAM as user U on this display and waits until its web server
# answers with the database (the starter page, which the author keeps, says
# so); prints the port.
start_as() { # U PROGRAM
  local u=$1 program=$2 log=$work/$1.log
  touch "$log"
  chown "$u:" "$log"
  runuser -u "$u" -- env -i HOME="$work/home-$u" PATH=/usr/bin:/bin DISPLAY="$DISPLAY" \
    GDK_BACKEND=x11 SITEBOX_TRACE=1 "$program" >>"$log" 2>&1 &
  wait_serving "$u" "$(readlink -f "$program")"
}
wait_serving() { # U EXE
  local conf port
  conf=/tmp/sitebox-$(id -u "$1")/$(printf %s "$2" | md5sum | cut -d' ' -f1)/httpd.conf
  for _ in $(seq 900); do
    port=$(sed -n 's/^Listen 127.0.0.1:\([0-9]*\).*/\1/p' "$conf" 2>/dev/null | head -1)
    if [ -n "$port" ] && site "$port" -fs "http://127.0.0.1:$port/" 2>/dev/null | grep -q 'id="db-version">MariaDB'; then
      echo "$port"
      return 0
    fi
    sleep 0.1
  done
  fail "the product of $1 at $2 did not serve with its database"
}
stop_as() { # U EXE
  local l
  l=$(pgrep -u "$(id -u "$1")" -xf "$2" | head -1)
  [ -n "$l" ] || fail "no launcher of $1"
  kill -TERM "$l"
  for _ in $(seq 300); do kill -0 "$l" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$l" 2>/dev/null && fail "the launcher of $1 does not end"
  for _ in $(seq 50); do pgrep -u "$(id -u "$1")" -f "^$(dirname "$2")/" >/dev/null || break; sleep 0.1; done
  pgrep -u "$(id -u "$1")" -f "^$(dirname "$2")/" >/dev/null && fail "left running for $1"
  return 0
}

# The author unpacks the kit and starts it: the starter page tells the
# versions, with the database reached.
as_author tar -C "$work/home-$author" -xzf "$tarball"
kit=$(find "$work/home-$author" -maxdepth 1 -name 'sitebox-*' -type d)
[ -x "$kit/sitebox" ] || fail "the kit has no program"
port=$(start_as "$author" "$kit/sitebox")
site "$port" -fs "http://127.0.0.1:$port/" >"$work/starter.html"
grep -q 'id="php-version">8\.' "$work/starter.html" || fail "the starter page names no PHP version"
# phpMyAdmin's page is drawn by its libraries (Twig and the rest), which
# the product carries: the system's are hidden.
code=$(site "$port" -s -o "$work/pma.html" -w '%{http_code}' "http://127.0.0.1:$port/phpmyadmin/" || true)
[ "$code" = 200 ] && grep -q '<title>[^<]*phpMyAdmin' "$work/pma.html" || fail "the kit's phpMyAdmin does not answer: $(head -c 2000 "$work/pma.html")"

# The author's page: a database, a table and a row, through "localhost".
cp "$tests/items.php" "$work/shop.php"
install -o "$author" -m 0644 "$work/shop.php" "$kit/www/shop.php"
site "$port" -fs "http://127.0.0.1:$port/shop.php?add=author-row" | grep -qx 'item: author-row' ||
  fail "the author's page did not write its row"
stop_as "$author" "$kit/sitebox"

# Title, product id and icon, by the guide's command-line route
# (AUTHORING.md, 4): a product folder of its own with the kit's bin, the
# author's data and www and the licences, and the program as a patched copy
# named runme, with the commands as the guide writes them, run in the kit's
# folder with the files given relative to it.
lister=$(dirname "$exe")/sitebox-res
lang=$("$lister" "$kit/sitebox" | awk 'toupper($2) == "RES_CONFIG_INI" { print $1, $2, $3 }')
[ -n "$lang" ] || fail "no built-in Config.ini"
# shellcheck disable=SC2086
"$lister" "$kit/sitebox" $lang >"$work/Config.ini" || fail "cannot read the built-in Config.ini"
sed -i -e '/^appid=/d' -e "s/^title=.*/title=$title/" "$work/Config.ini"
printf '\nappid=%s\n' "$id" >>"$work/Config.ini"
convert -size 48x48 plasma:green-yellow -define icon:auto-resize=48 "$work/app.ico"
install -o "$author" -m 0644 "$work/Config.ini" "$work/home-$author/shop.ini"
install -o "$author" -m 0644 "$work/app.ico" "$work/home-$author/shop.ico"
shop=$work/home-$author/shop
as_author sh -ec "cd '$kit'
  mkdir ~/shop
  cp -a bin data www LICENSES ~/shop/
  cp sitebox ~/shop/runme
  ./sitebox /config ~/shop/runme ../shop.ini
  ./sitebox /icon ~/shop/runme ../shop.ico" >"$work/route.log" 2>&1 || fail "the guide's route failed: $(cat "$work/route.log")"
[ -x "$shop/runme" ] && [ ! -e "$shop/sitebox" ] || fail "the route made no runme alone: $(ls "$shop")"

# Down Size's worker deletes phpMyAdmin (the thirteenth flag) and starts the
# product again, without it and with the author's row.
runuser -u "$author" -- env -i HOME="$work/home-$author" PATH=/usr/bin:/bin DISPLAY="$DISPLAY" \
  GDK_BACKEND=x11 timeout 120 "$shop/runme" downsize 0 0 0 0 0 0 0 0 0 0 0 0 -1 0 0 >>"$work/$author.log" 2>&1 ||
  fail "the down-size worker failed"
[ ! -e "$shop/www/phpmyadmin" ] || fail "Down Size left www/phpmyadmin"
port=$(wait_serving "$author" "$shop/runme")
site "$port" -fs "http://127.0.0.1:$port/shop.php" | grep -qx 'item: author-row' || fail "the row is gone after Down Size"
# A dump imported from the terminal while the product runs (AUTHORING.md, 2).
printf 'CREATE TABLE imported (line VARCHAR(40));\nINSERT INTO imported VALUES ("from the dump");\n' \
  >"$work/home-$author/dump.sql"
printf 'SELECT line FROM imported;\n' >"$work/home-$author/query.sql"
chown "$author:" "$work/home-$author/dump.sql" "$work/home-$author/query.sql"
as_author sh -c "cd ~ && shop/runme /sql dump.sql imports && shop/runme /sql query.sql imports" \
  >"$work/sql.log" 2>&1 || fail "/sql failed: $(cat "$work/sql.log")"
grep -qx 'from the dump' "$work/sql.log" || fail "the dump's row is not there: $(cat "$work/sql.log")"
stop_as "$author" "$shop/runme"

# The signing key into a folder that is not there yet (AUTHORING.md, 9).
as_author "$shop/runme" /keygen "$work/home-$author/keys/shop.key" >"$work/keygen.log" 2>&1 ||
  fail "/keygen failed: $(cat "$work/keygen.log")"
[ "$(stat -c %a "$work/home-$author/keys")" = 700 ] || fail "the key's folder is not the author's alone"

# The package, made by the author into an out folder that is not there yet,
# installed by root.
as_author "$shop/runme" /package --version=1.0 --compression=gzip --deb-only \
  --maintainer="Sitebox tests <tests@example.org>" "$work/home-$author/out/deb" >"$work/package.log" 2>&1 ||
  fail "/package failed"
deb=$work/home-$author/out/deb/${id}_1.0_$(dpkg --print-architecture).deb
[ -f "$deb" ] || fail "no $deb: $(ls "$work/home-$author/out/deb")"
dpkg -i "$deb" >"$work/dpkg.log" 2>&1 || fail "dpkg -i failed"
[ -d "/opt/$id/LICENSES" ] || fail "the package carries no LICENSES"
grep -q "/opt/$id/LICENSES" "/usr/share/doc/$id/copyright" || fail "the package's copyright file does not point at LICENSES"
grep -qx "Name=$title" "/usr/share/applications/$id.desktop" || fail "the menu entry does not bear the title"
icon=$(find /usr/share/icons/hicolor -name "$id.png" | head -1)
[ -n "$icon" ] || fail "no icon installed"
convert "ico:$work/app.ico" -depth 8 "rgba:$work/ico.rgba"
convert "$icon" -depth 8 "rgba:$work/png.rgba"
cmp -s "$work/ico.rgba" "$work/png.rgba" || fail "the installed icon is not the author's"

# Another user starts it: the author's title, row and no phpMyAdmin.
port=$(start_as "$user" "/usr/bin/$id")
site "$port" -fs "http://127.0.0.1:$port/shop.php" | grep -qx 'item: author-row' || fail "the author's row is not in the user's data"
[ -d "$work/home-$user/.local/share/$id/data/shop" ] || fail "the user's data is not in their own folder"
site "$port" -s -o /dev/null -w '%{http_code}' "http://127.0.0.1:$port/phpmyadmin/" | grep -qx 404 ||
  fail "phpMyAdmin still answers"
for _ in $(seq 300); do win=$(xdotool search --name "^$title" 2>/dev/null | head -1) && [ -n "$win" ] && break; sleep 0.1; done
[ -n "${win:-}" ] || fail "no window titled $title"
stop_as "$user" "/opt/$id/runme"
echo "author path test passed"
