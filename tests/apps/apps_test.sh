#!/usr/bin/env bash
# Real PHP applications, as their authors ship them, on a user's machine: each
# taken from Debian's archive (apt-get download, unpacked, its links
# resolved) or written here as its kind is written, put into a product's www
# and used through its own pages with curl, as the product's window would
# (the run's key in the cookie jar). The user's machine has none of the build
# machine's PHP or database packages: the launcher runs as an ordinary user
# in a mount namespace that hides Debian's PHP session folder, its PHP
# configuration and libraries and the system's database. Then the launcher
# is killed and the product started again: what was kept must still be
# there.
#   apps_test.sh SITEBOX_EXE SOURCE_DIR CACHE_DIR
# Runs on a virtual desktop (tests/gui/with-desktop). Exits 77 with the
# reason when this machine cannot run it.
set -euo pipefail
exe=$1 src=$2 cache=$3
skip() { echo "SKIP: $*"; exit 77; }

[ "$(id -u)" -eq 0 ] ||
  skip "the user's machine is simulated in a mount namespace, as another user: both need root"
for tool in unshare runuser useradd flock curl dpkg-deb apt-get; do
  command -v "$tool" >/dev/null || skip "$tool is not installed"
done
[ -n "${DISPLAY:-}" ] || skip "no display: run it through tests/gui/with-desktop"
/usr/bin/python3 -c 'import aiosmtpd' 2>/dev/null || skip "python3-aiosmtpd is not installed"

# The applications, fetched once into the cache; an archive that cannot be
# reached is a machine without the network, not a fault of the product.
packages=(adminer wordpress wordpress-theme-twentytwentythree php-getid3 libjs-cropper libjs-underscore)
dokuwiki_packages=(dokuwiki php-phpseclib libphp-simplepie php-geshi libjs-jquery libjs-jquery-ui
  libjs-jquery-cookie)
# Roundcube and what its Depends name that it loads itself: its PHP
# libraries (and theirs) and its scripts. Its database's package only pulls
# in Debian's database set-up; the schema is Roundcube's own.
roundcube_packages=(roundcube-core php-pear php-auth-sasl php-mail-mime php-net-smtp php-net-sieve
  php-net-socket php-masterminds-html5 php-guzzlehttp-guzzle php-guzzlehttp-promises
  php-guzzlehttp-psr7 php-psr-http-client php-psr-http-message php-psr-http-factory
  php-symfony-deprecation-contracts php-getallheaders libjs-bootstrap4 libjs-codemirror libjs-jquery
  libjs-jquery-minicolors libjs-jquery-ui libjs-jstimezonedetect)
# Cacti and the PHP libraries its vendor folder links to, and RRDtool, which
# it runs to draw its graphs: the author carries it beside the site.
cacti_packages=(cacti libphp-phpmailer php-phpseclib php-phpmyadmin-motranslator php-twig rrdtool
  librrd8)
packages+=("${dokuwiki_packages[@]}" "${roundcube_packages[@]}" "${cacti_packages[@]}")
mkdir -p "$cache"
fetch() {
  local p
  for p in "${packages[@]}"; do
    compgen -G "$cache/${p}_*.deb" >/dev/null || (cd "$cache" && apt-get download -qq "$p") || return 1
  done
}
if ! fetch 2>"$cache/download.log"; then
  apt-get update -qq >>"$cache/download.log" 2>&1 || true
  fetch 2>>"$cache/download.log" ||
    skip "the packages cannot be downloaded from Debian's archive: $(tail -1 "$cache/download.log")"
fi

# The ordinary user the product runs as, made when the machine has none.
user=sbxapps
"$src/tests/support/ensure-user" "$user" >/dev/null || { echo "FAIL: cannot make the user $user" >&2; exit 1; }

work=$(mktemp -d /tmp/sitebox-apps.XXXXXX)
chmod 0755 "$work"
prog=$work/product
cleanup() {
  local p
  for p in $(pgrep -f "^$prog/" || true); do kill -KILL "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  for f in "$work"/trace "$work"/tmp/*/error.log "$work"/tmp/*/mysqld.err; do
    [ -f "$f" ] && { echo "--- $f" >&2; tail -20 "$f" >&2; }
  done
  exit 1
}

SITEBOX_EXE=$exe "$src/tools/make-product" --phpmyadmin "$prog" >/dev/null
www=$prog/www

# A framework-style site: every path that is no file goes to index.php (its
# .htaccess), which routes it; its configuration folder is closed to the web
# (another .htaccess); a login is kept in PHP's session.
mkdir -p "$www/fw/config"
cat >"$www/fw/.htaccess" <<'HT'
<IfModule mod_rewrite.c>
RewriteEngine On
RewriteCond %{REQUEST_FILENAME} !-f
RewriteCond %{REQUEST_FILENAME} !-d
RewriteRule ^ index.php [QSA,L]
</IfModule>
HT
echo 'Require all denied' >"$www/fw/config/.htaccess"
echo '<?php return ["secret" => "the framework config"];' >"$www/fw/config/app.php"
cat >"$www/fw/index.php" <<'PHP'
<?php
$route = substr(parse_url($_SERVER['REQUEST_URI'], PHP_URL_PATH), strlen('/fw'));
session_set_cookie_params(['lifetime' => 86400, 'path' => '/fw']);
session_start();
switch ($route) {
  case '/login':
    $_SESSION['user'] = $_GET['name'] ?? 'nobody';
    echo 'welcome ', $_SESSION['user'];
    break;
  case '/whoami':
    echo 'user=', $_SESSION['user'] ?? 'nobody';
    break;
  default:
    if (preg_match('~^/posts/(\d+)/([a-z-]+)$~', $route, $m)) {
      echo "post $m[1] titled $m[2]";
    } else {
      http_response_code(404);
      echo 'no route for ', $route;
    }
}
PHP

# Adminer as Debian ships it, started through the configuration file Debian
# makes its entry point, with its own plug-in that lets it log in to a server
# without a password (the product's root has none) behind a password of the
# author's.
unpack() {
  local deb
  deb=$(compgen -G "$cache/${1}_*.deb" | head -1)
  rm -rf "$work/unpacked/$1"
  mkdir -p "$work/unpacked/$1"
  dpkg-deb -x "$deb" "$work/unpacked/$1"
}
unpack adminer
cp -rL "$work/unpacked/adminer/usr/share/adminer" "$www/adminer"
sed -e "s|define('ADMINER_DIR', '/usr/share/adminer');|define('ADMINER_DIR', __DIR__);|" \
  -e "s|new AdminerVersionNoverify(), // disable phoning home|&\n        new AdminerLoginPasswordLess(password_hash('desk-pass', PASSWORD_DEFAULT)),|" \
  "$work/unpacked/adminer/etc/adminer/conf.php" >"$www/adminer/conf.php"
grep -q AdminerLoginPasswordLess "$www/adminer/conf.php" || fail "Debian's conf.php changed its form"

# WordPress as Debian ships it, with the packages its links lead into and
# its default theme, unpacked into one tree whose links are then replaced by
# what they lead to. Debian's own wp-config.php reads /etc/wordpress and its
# .htaccess is a link there; WordPress's installer writes its own of both,
# as it does for every author. Debian keeps wp-content's themes and uploads
# apart under /var/lib; they go back to where WordPress has them.
root=$work/unpacked/wordpress-tree
for p in wordpress wordpress-theme-twentytwentythree php-getid3 libjs-cropper libjs-underscore; do
  dpkg-deb -x "$(compgen -G "$cache/${p}_*.deb" | head -1)" "$root"
done
while IFS= read -r -d '' link; do
  target=$(readlink "$link")
  case "$target" in
    /*) resolved=$root$target ;;
    *) resolved=$(dirname "$link")/$target ;;
  esac
  # What no package of the tree holds is the running system's (the
  # certificate store).
  [ -e "$resolved" ] || resolved=$target
  [ -e "$resolved" ] || fail "$link leads nowhere ($target)"
  rm "$link"
  cp -rL "$resolved" "$link"
done < <(find "$root/usr/share/wordpress" -type l -print0)
wp=$www/wordpress
cp -r "$root/usr/share/wordpress" "$wp"
# (What both halves hold, the default theme among them, is kept once.)
cp -rn "$root/var/lib/wordpress/wp-content/." "$wp/wp-content/"
rm -f "$wp/wp-config.php" "$wp/.htaccess"

# Unpacks packages into one tree, in the order given, and points every link
# that leads to an absolute path at that path inside the tree, where a
# package of the tree holds it; a copy made with cp -L then takes what the
# links lead to, as the system would show it.
tree() { # tree ROOT PACKAGE...
  local root=$1 p link target
  shift
  rm -rf "$root"
  mkdir -p "$root"
  for p in "$@"; do dpkg-deb -x "$(compgen -G "$cache/${p}_*.deb" | head -1)" "$root"; done
  while IFS= read -r -d '' link; do
    target=$(readlink "$link")
    [ ! -e "$root$target" ] || ln -sfn "$root$target" "$link"
  done < <(find "$root" -type l -lname '/*' -print0)
}

# DokuWiki as Debian ships it, in one folder as its own release has it:
# Debian's /etc/dokuwiki is its conf (with the .htaccess that closes it),
# /var/lib/dokuwiki holds its data, templates and plug-ins, and Debian's
# inc/preload.php, which points it at those, is gone. What it loads from
# /usr/share (phpseclib, SimplePie and GeSHi through its autoloader, jQuery
# for its pages) goes into its vendor folder, closed to the web as the rest
# of that folder, and its code finds it there.
dwroot=$work/unpacked/dokuwiki-tree
tree "$dwroot" "${dokuwiki_packages[@]}"
dw=$www/dokuwiki
# (The installed system makes the top .htaccess, the one link here that
# leads nowhere, from the shipped example, as an author does.)
rm "$dwroot/usr/share/dokuwiki/.htaccess"
cp -rL "$dwroot/usr/share/dokuwiki" "$dw"
cp "$dw/.htaccess.dist" "$dw/.htaccess"
rm "$dw/inc/preload.php"
# The installer writes the user and access lists, which Debian keeps apart.
rm "$dwroot/etc/dokuwiki/acl.auth.php" "$dwroot/etc/dokuwiki/users.auth.php"
cp -r "$dwroot/etc/dokuwiki" "$dw/conf"
cp -r "$dwroot/var/lib/dokuwiki/data" "$dw/data"
sed -i "s|^\$conf\['savedir'\] *= '/var/lib/dokuwiki/data';|\$conf['savedir'] = './data';|" "$dw/conf/dokuwiki.php"
grep -q "^\$conf\['savedir'\] = './data';" "$dw/conf/dokuwiki.php" || fail "Debian's dokuwiki.php changed its savedir"
libs=$dw/vendor/debian
mkdir -p "$libs/php" "$libs/javascript"
cp -rL "$dwroot/usr/share/php/phpseclib" "$dwroot/usr/share/php/simplepie" "$libs/php/"
cp -rL "$dwroot/usr/share/php-geshi" "$libs/"
cp -rL "$dwroot/usr/share/javascript/jquery" "$dwroot/usr/share/javascript/jquery-ui" \
  "$dwroot/usr/share/javascript/jquery-cookie" "$libs/javascript/"
sed -i -e "s#\$vendorDir \. '/usr/share/#\$vendorDir . '/debian/#g" \
  -e "s#'/usr/share/\(php\|php-geshi\)/#__DIR__ . '/../debian/\1/#g" "$dw"/vendor/composer/*.php
grep -rlZ "'/usr/share/\(php\|php-geshi\|javascript\)/" "$dw/inc" "$dw/lib/exe" --include='*.php' |
  xargs -0 -r sed -i "s#'/usr/share/\(php\|php-geshi\|javascript\)/#DOKU_INC . 'vendor/debian/\1/#g"
left=$(grep -rn "'/usr/share/" "$dw" --include='*.php' || true)
[ -z "$left" ] || fail "DokuWiki still reads from /usr/share: $left"

# Roundcube as Debian ships it: /var/lib/roundcube, its links replaced by
# what they lead to (its program, skin and plug-ins in /usr/share/roundcube,
# its configuration in /etc/roundcube, the scripts of the libjs packages),
# with its installer, which Debian leaves out of the site, and Debian's
# fixed /var/lib/roundcube turned back into the folder it runs from. The
# PHP libraries Debian's PHP finds on its include path go into its vendor
# folder, whose autoload.php Roundcube loads when there is one; the
# .htaccess closes that folder to the web.
rcroot=$work/unpacked/roundcube-tree
tree "$rcroot" "${roundcube_packages[@]}"
rc=$www/roundcube
# (A skin author's compiler, in a package Roundcube does not depend on, and
# the log folder, which the system makes under /var/log.)
rm "$rcroot/usr/share/roundcube/skins/elastic/deps/less.min.js" "$rcroot/var/lib/roundcube/logs"
# (The second document root, for servers that cannot keep Roundcube's
# folders apart, is not needed: the .htaccess closes them here.)
rm -r "$rcroot/var/lib/roundcube/public_html"
cp -rL "$rcroot/var/lib/roundcube" "$rc"
cp -rL "$rcroot/usr/share/roundcube/installer" "$rc/installer"
mkdir "$rc/logs"
sed -i "s|define('INSTALL_PATH', '/var/lib/roundcube/');|define('INSTALL_PATH', realpath(__DIR__ . '/..') . '/');|" \
  "$rc/installer/index.php"
sed -i "s|define('INSTALL_PATH', '/var/lib/roundcube/');|define('INSTALL_PATH', realpath(__DIR__ . '/../..') . '/');|" \
  "$rc/program/include/iniset.php"
grep -q "realpath(__DIR__ . '/..') . '/'" "$rc/installer/index.php" &&
  grep -q "realpath(__DIR__ . '/../..') . '/'" "$rc/program/include/iniset.php" ||
  fail "Debian's Roundcube changed where it names its folder"
mkdir -p "$rc/vendor"
cp -rL "$rcroot/usr/share/php" "$rc/vendor/php"
cat >"$rc/vendor/autoload.php" <<'PHP'
<?php
// The libraries Roundcube's own loader looks for on the include path.
set_include_path(__DIR__ . '/php' . PATH_SEPARATOR . get_include_path());
PHP
# Its installer runs only where the configuration asks for it.
cat >"$rc/config/config.inc.php" <<'PHP'
<?php
$config = [];
$config['enable_installer'] = true;
PHP

# Cacti as Debian ships it, in one folder: its site with what its links lead
# to (its fonts, resources and scripts), the libraries of its vendor folder
# copied in, its configuration from the shipped example with the product's
# database at "localhost", and its log, cache and graph folders inside it,
# where Debian has them under /var. Its database is made from Debian's
# cacti.sql without Debian's preset program paths, so that the installer
# finds the product's own PHP on the web server's PATH. RRDtool, which Cacti
# runs, comes along as an author carries a program: in the product's bin,
# with the library it needs beside it, found by its run path.
ctroot=$work/unpacked/cacti-tree
tree "$ctroot" "${cacti_packages[@]}"
ct=$www/cacti
for l in log cache rra include/config.php include/phptwig include/vendor/phpmailer \
  include/vendor/phpseclib include/vendor/motranslator/src; do
  rm -f "$ctroot/usr/share/cacti/site/$l"
done
# (Its pages' scripts, fonts and documentation are other packages, which the
# checks do not need.)
find "$ctroot/usr/share/cacti/site" -xtype l -delete
cp -rL "$ctroot/usr/share/cacti/site" "$ct"
mkdir -p "$ct/log" "$ct/rra" "$ct/cache/boost" "$ct/cache/mibcache" "$ct/cache/realtime" \
  "$ct/cache/spikekill" "$ct/include/vendor/motranslator"
cp -r "$ctroot/usr/share/php/libphp-phpmailer" "$ct/include/vendor/phpmailer"
cp -r "$ctroot/usr/share/php/phpseclib" "$ct/include/vendor/phpseclib"
cp -r "$ctroot/usr/share/php/PhpMyAdmin/MoTranslator" "$ct/include/vendor/motranslator/src"
cp -r "$ctroot/usr/share/php/Twig" "$ct/include/phptwig"
sed -e "s/^\$database_username = .*/\$database_username = 'root';/" \
  -e "s/^\$database_password = .*/\$database_password = '';/" "$ct/include/config.php.dist" >"$ct/include/config.php"
grep -q "^\$database_username = 'root';" "$ct/include/config.php" || fail "Cacti's config.php.dist changed its form"
grep -v "^INSERT INTO settings SET name='path_" "$ctroot/usr/share/cacti/conf_templates/cacti.sql" >"$work/cacti.sql"
mkdir -p "$prog/bin/rrdtool"
cp "$ctroot/usr/bin/rrdtool" "$ctroot/usr/lib/x86_64-linux-gnu/librrd.so.8" "$prog/bin/rrdtool/"
patchelf --set-rpath '$ORIGIN' "$prog/bin/rrdtool/rrdtool"
# Cacti asks for 400 MB of memory per script; its author raises the limit.
sed -i 's/^memory_limit = .*/memory_limit = 512M/' "$prog/bin/php/php.ini"

mkdir -p "$work/tmp" "$work/share" "$work/cache"
chown -R "$user:" "$work/product" "$work/tmp" "$work/share" "$work/cache"
chmod 0700 "$work/tmp"
hash=$(printf %s "$prog/sitebox" | md5sum | cut -d' ' -f1)
run=$work/tmp/$hash
jar=$work/jar

# The test's own SMTP server for WordPress's mail (tests/servers/smtp_server.py):
# STARTTLS with a certificate of the test's authority, which the simulated
# machine's certificate store holds (bound over the system's in start).
store=/etc/ssl/certs/ca-certificates.crt
mkdir -p "$work/tls" "$work/spool"
"$src/tests/gui/make-test-tls" "$work/tls" "$store" >/dev/null 2>&1 || fail "no test authority"
/usr/bin/python3 "$src/tests/servers/smtp_server.py" 0 "$work/tls/server.pem" "$work/tls/server.key" \
  - - "$work/spool" >"$work/smtp.log" 2>&1 &
smtp=$!
trap 'kill "$smtp" 2>/dev/null || true; cleanup' EXIT
for _ in $(seq 100); do [ -f "$work/spool/port" ] && break; sleep 0.1; done
[ -f "$work/spool/port" ] || fail "the test's SMTP server did not start: $(tail -3 "$work/smtp.log")"

# Starts the launcher as the user on the simulated machine and waits until
# the site answers; sets $port and puts this run's key into the cookie jar.
start() {
  unshare --mount --propagation private -- sh -c '
    for d in /var/lib/php /etc/php /usr/share/php /var/lib/mysql /run/mysqld /etc/mysql; do
      [ ! -d "$d" ] || mount -t tmpfs -o mode=0755,size=1m tmpfs "$d" || exit 126
    done
    mount --bind "$2/tls/bundle.crt" /etc/ssl/certs/ca-certificates.crt || exit 126
    exec runuser -u "$1" -- env HOME="$2/share" TMPDIR="$2/tmp" XDG_DATA_HOME="$2/share" \
      XDG_CACHE_HOME="$2/cache" XDG_RUNTIME_DIR= SITEBOX_SHOWCMD=6005 SITEBOX_TRACE=1 "$3"
  ' sh "$user" "$work" "$prog/sitebox" 2>>"$work/trace" &
  port=
  for _ in $(seq 300); do
    port=$(sed -n 's/^Listen 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$run/httpd.conf" 2>/dev/null || true)
    if [ -n "$port" ] && grep -q "connected to MariaDB" <(get / 2>/dev/null); then break; fi
    port=
    sleep 0.1
  done
  [ -n "$port" ] || fail "the product did not serve its site"
}
# The key's cookie as the window holds it, beside the site's own cookies.
page() {
  local key
  key=$(grep -o "sitebox$port=[0-9a-f]*" "$run/httpd.conf" | head -1 | cut -d= -f2)
  touch "$jar"
  sed -i "/\tsitebox$port\t/d" "$jar"
  printf '127.0.0.1\tFALSE\t/\tFALSE\t0\tsitebox%s\t%s\n' "$port" "$key" >>"$jar"
  curl -sS -b "$jar" -c "$jar" "$@" "http://127.0.0.1:$port${path:-}"
}
get() { path=$1 page "${@:2}"; }
status() { path=$1 page -o /dev/null -w '%{http_code}' "${@:2}"; }
expect() { # expect WHAT TEXT OUTPUT
  case "$3" in *"$2"*) ;; *) fail "$1: expected '$2', got: $(printf %s "$3" | head -c 600)" ;; esac
}
kill_launcher() {
  local l
  l=$(pgrep -u "$user" -xf "$prog/sitebox" || true)
  [ -n "$l" ] || fail "no launcher to kill"
  kill -KILL $l
  for _ in $(seq 100); do pgrep -f "^$prog/bin/" >/dev/null || break; sleep 0.1; done
  ! pgrep -f "^$prog/bin/" >/dev/null || fail "the servers outlived the killed launcher"
}

start
# The framework-style site.
expect "a pretty address" "post 42 titled hello-world" "$(get /fw/posts/42/hello-world)"
expect "an unknown route" "404" "$(status /fw/nothing/here)"
expect "the configuration folder" "403" "$(status /fw/config/app.php)"
expect "a login" "welcome ada" "$(get '/fw/login?name=ada')"
expect "the session" "user=ada" "$(get /fw/whoami)"

# Adminer: its login (a PHP session), then a query through its SQL page,
# which asks for the token of the session.
adminer=/adminer/conf.php
login=$(get "$adminer" -L --data-urlencode 'auth[driver]=server' \
  --data-urlencode 'auth[server]=localhost' --data-urlencode 'auth[username]=root' \
  --data-urlencode 'auth[password]=desk-pass' --data-urlencode 'auth[db]=' \
  --data-urlencode 'auth[permanent]=1')
expect "Adminer's login" "Logout" "$login"
query() {
  local form token
  form=$(get "$adminer?server=localhost&username=root&sql=")
  token=$(printf %s "$form" | grep -o "name='token' value='[^']*'" | head -1 | sed "s/.*value='//;s/'$//")
  [ -n "$token" ] || fail "Adminer's SQL page has no token: $(printf %s "$form" | head -c 600)"
  get "$adminer?server=localhost&username=root&sql=" --data-urlencode "query=$1" \
    --data-urlencode "token=$token"
}
expect "a query in Adminer" "<td>42" "$(query 'SELECT 6*7 AS answer')"
query "CREATE DATABASE IF NOT EXISTS apps; CREATE TABLE IF NOT EXISTS apps.notes (t VARCHAR(40)); INSERT INTO apps.notes VALUES ('kept over the restart')" >/dev/null
ls "$work/share/sitebox/$hash/php-sessions" | grep -q '^sess_' ||
  fail "no session in the user's site data folder"

# WordPress through its own installer: the database (made in Adminer), its
# configuration step, which writes wp-config.php, its installation, a login,
# and pretty permalinks switched on, which has WordPress write its own
# .htaccess; then its first post at its pretty address.
query 'CREATE DATABASE IF NOT EXISTS wordpress' >/dev/null
expect "WordPress's configuration step" "install.php" \
  "$(get '/wordpress/wp-admin/setup-config.php?step=2' --data 'dbname=wordpress&uname=root&pwd=&dbhost=localhost&prefix=wp_&language=&submit=Submit')"
[ -f "$wp/wp-config.php" ] || fail "WordPress did not write its wp-config.php"
expect "WordPress's installation" "Success" \
  "$(get '/wordpress/wp-admin/install.php?step=2' --data-urlencode 'weblog_title=Desk blog' \
    --data-urlencode 'user_name=author' --data-urlencode 'admin_password=Desk-Pass-7431!' \
    --data-urlencode 'admin_password2=Desk-Pass-7431!' --data-urlencode 'pw_weak=on' \
    --data-urlencode 'admin_email=author@example.org' --data-urlencode 'blog_public=0' \
    --data-urlencode 'language=')"
get /wordpress/wp-login.php >/dev/null
expect "WordPress's login" "Dashboard" \
  "$(get /wordpress/wp-login.php -L --data-urlencode 'log=author' \
    --data-urlencode 'pwd=Desk-Pass-7431!' --data-urlencode 'testcookie=1' \
    --data-urlencode 'redirect_to=/wordpress/wp-admin/')"
form=$(get /wordpress/wp-admin/options-permalink.php)
nonce=$(printf %s "$form" | grep -o 'name="_wpnonce" value="[^"]*"' | head -1 | sed 's/.*value="//;s/"$//')
[ -n "$nonce" ] || fail "WordPress's permalink page has no nonce: $(printf %s "$form" | head -c 600)"
get /wordpress/wp-admin/options-permalink.php -L --data-urlencode "_wpnonce=$nonce" \
  --data-urlencode '_wp_http_referer=/wordpress/wp-admin/options-permalink.php' \
  --data-urlencode 'selection=/%postname%/' --data-urlencode 'permalink_structure=/%postname%/' \
  --data-urlencode 'submit=Save Changes' >/dev/null
grep -q 'RewriteRule' "$wp/.htaccess" 2>/dev/null || fail "WordPress wrote no .htaccess of its own"
expect "the first post at its pretty address" "Hello world!" "$(get /wordpress/hello-world/)"
expect "an address WordPress does not know" "404" "$(status /wordpress/no-such-post/)"

# WordPress's password reset by mail: wp_mail through PHPMailer's mail()
# transport, the product's outbox, and the carried msmtp to the test's SMTP
# server. The user's settings are what the mail dialog writes (this server
# takes mail without a login).
outbox=$(find "$work/share" -mindepth 2 -maxdepth 2 -type d -name outbox | head -1)
[ -n "$outbox" ] || fail "the product made no outbox in the user's data"
printf '[mail]\nsmtphost=127.0.0.1\nsmtpport=%s\nsmtpsecurity=starttls\n' \
  "$(cat "$work/spool/port")" >"$(dirname "$outbox")/mail.ini"
chown "$user:" "$(dirname "$outbox")/mail.ini"
expect "WordPress's lost-password form" "checkemail=confirm" \
  "$(get '/wordpress/wp-login.php?action=lostpassword' -o /dev/null -w '%{redirect_url}' \
    --data-urlencode 'user_login=author' --data-urlencode 'redirect_to=' \
    --data-urlencode 'wp-submit=Get New Password')"
# The installation's own mail ("New WordPress Site") waited in the outbox
# from before the settings and goes with the reset's.
reset=
for _ in $(seq 300); do
  reset=$(grep -l '^Subject: .*Password Reset' "$work"/spool/*.eml 2>/dev/null | head -1 || true)
  [ -n "$reset" ] && break
  sleep 0.1
done
[ -n "$reset" ] || fail "WordPress's password-reset mail did not arrive; outbox: $(ls "$outbox")"
reset=$(cat "$reset")
expect "the reset mail's recipient" "X-Envelope-To: author@example.org" "$reset"
expect "the reset mail's link" "wp-login.php?action=rp" "$reset"
expect "WordPress's installation mail, kept until it could go" "Subject: New WordPress Site" \
  "$(cat "$work"/spool/*.eml)"
[ "$(grep -l '^Subject: .*Password Reset' "$work"/spool/*.eml | wc -l)" = 1 ] ||
  fail "the reset mail arrived more than once"
[ -z "$(ls "$outbox")" ] || fail "the sent mail stayed in the outbox: $(ls "$outbox")"

# phpMyAdmin, the product's own: a dump of 100 MB, as a user brings theirs,
# imported through its import page, and every row there.
dump=$work/dump.sql
{
  echo 'CREATE DATABASE IF NOT EXISTS dump; USE dump;'
  echo 'CREATE TABLE big (id INT PRIMARY KEY, payload TEXT) DEFAULT CHARSET=utf8mb4;'
  awk 'BEGIN {
    pad = sprintf("%0990d", 0); gsub(/0/, "x", pad); id = 0
    for (s = 0; s < 100; s++) {
      line = "INSERT INTO big VALUES "
      for (r = 0; r < 1000; r++) line = line (r ? "," : "") "(" ++id ",'\''" pad "'\'')"
      print line ";"
    }
  }'
} >"$dump"
[ "$(stat -c %s "$dump")" -ge 100000000 ] || fail "the dump is smaller than 100 MB"
home=$(get /phpmyadmin/index.php)
token=$(printf %s "$home" | grep -o 'name="token" value="[^"]*"' | head -1 | sed 's/.*value="//;s/"$//')
[ -n "$token" ] || fail "phpMyAdmin's page has no token: $(printf %s "$home" | head -c 600)"
imported=$(path=/phpmyadmin/index.php?route=/import page -F "token=$token" -F import_type=server \
  -F format=sql -F charset_of_file=utf-8 -F sql_compatibility=NONE -F allow_interrupt=yes \
  -F skip_queries=0 -F "import_file=@$dump")
expect "phpMyAdmin's import" "Import has been successfully finished" "$imported"
expect "the imported rows" "<td>100000" "$(query 'SELECT COUNT(*) FROM dump.big')"

# DokuWiki through its installer: a closed wiki, which only its users read
# and write, with its superuser; then a login (DokuWiki's cookie bound to
# PHP's session) and a page written through its editor and read back. Its
# data and conf folders are closed to the web by the .htaccess files they
# ship with.
pass=Desk-Pass-7431!
expect "DokuWiki's installer" "finished successfully" \
  "$(get /dokuwiki/install.php --data-urlencode 'l=en' --data-urlencode 'd[title]=Desk wiki' \
    --data-urlencode 'd[acl]=on' --data-urlencode 'd[superuser]=author' \
    --data-urlencode 'd[fullname]=Desk Author' --data-urlencode 'd[email]=author@example.org' \
    --data-urlencode "d[password]=$pass" --data-urlencode "d[confirm]=$pass" \
    --data-urlencode 'd[policy]=2' --data-urlencode 'd[license]=cc-by-sa' --data-urlencode 'submit=Save')"
[ -s "$dw/conf/users.auth.php" ] || fail "DokuWiki's installer wrote no users.auth.php"
expect "a closed DokuWiki before the login" "Permission Denied" "$(get '/dokuwiki/doku.php?id=start')"
expect "DokuWiki's login" "Log Out" \
  "$(get /dokuwiki/doku.php -L --data-urlencode 'id=start' --data-urlencode 'do=login' \
    --data-urlencode 'u=author' --data-urlencode "p=$pass")"
field() { printf %s "$2" | grep -o "name=\"$1\" value=\"[^\"]*\"" | head -1 | sed 's/.*value="//;s/"$//'; }
form=$(get '/dokuwiki/doku.php?id=desk:notes&do=edit')
sectok=$(field sectok "$form")
[ -n "$sectok" ] || fail "DokuWiki's editor has no security token: $(printf %s "$form" | head -c 600)"
get /dokuwiki/doku.php -L --data-urlencode 'id=desk:notes' --data-urlencode "sectok=$sectok" \
  --data-urlencode "changecheck=$(field changecheck "$form")" --data-urlencode "date=$(field date "$form")" \
  --data-urlencode 'prefix=' --data-urlencode 'suffix=' --data-urlencode 'summary=first notes' \
  --data-urlencode $'wikitext====== Desk notes ======\nwritten on the desk' \
  --data-urlencode 'do[save]=Save' >/dev/null
[ -f "$dw/data/pages/desk/notes.txt" ] || fail "DokuWiki did not save the page into its data folder"
expect "DokuWiki's page read back" "written on the desk" "$(get '/dokuwiki/doku.php?id=desk:notes')"
expect "DokuWiki's scripts from its vendor folder" "jQuery" "$(get /dokuwiki/lib/exe/jquery.php)"
expect "DokuWiki's template, open to the web" "200" "$(status /dokuwiki/lib/tpl/dokuwiki/images/logo.png)"
expect "DokuWiki's data folder" "403" "$(status /dokuwiki/data/pages/desk/notes.txt)"
expect "DokuWiki's conf folder" "403" "$(status /dokuwiki/conf/users.auth.php)"

# Roundcube through its installer, as its authors say to install it: the
# check of the environment (PHP's extensions and settings, its libraries),
# its configuration step against the product's database at "localhost",
# which writes config.inc.php, and its test step: the database connection
# and "Initialize database", which makes its tables. Then its own login
# page, whose session Roundcube keeps in those tables.
query 'CREATE DATABASE IF NOT EXISTS roundcube' >/dev/null
checks=$(get /roundcube/installer/ -L)
expect "Roundcube's installer" "Checking PHP version" "$checks"
failed=$(printf %s "$checks" | grep -o '[^>]*:&nbsp; <span class="fail">NOT OK</span>' || true)
[ -z "$failed" ] || fail "Roundcube's installer finds the environment wanting: $failed"
case "$checks" in *'value="NEXT" disabled'*) fail "Roundcube's installer does not go on" ;; esac
expect "Roundcube's configuration step" "The config file was saved successfully" \
  "$(get '/roundcube/installer/index.php?_step=2' --data-urlencode '_dbtype=mysql' \
    --data-urlencode '_dbhost=localhost' --data-urlencode '_dbname=roundcube' \
    --data-urlencode '_dbuser=root' --data-urlencode '_dbpass=' --data-urlencode '_db_prefix=' \
    --data-urlencode '_product_name=Desk Mail' --data-urlencode 'submit=UPDATE CONFIG')"
grep -qF "'mysql://root:@localhost/roundcube'" "$rc/config/config.inc.php" ||
  fail "Roundcube's installer wrote no database into its configuration"
tested=$(get '/roundcube/installer/index.php?_step=3')
expect "Roundcube's database connection" 'DSN (write):&nbsp; <span class="success">OK' "$tested"
expect "Roundcube's empty database" 'name="initdb"' "$tested"
expect "Roundcube's Initialize database" 'DB Schema:&nbsp; <span class="success">OK' \
  "$(get '/roundcube/installer/index.php?_step=3' --data-urlencode 'initdb=Initialize database')"
roundcube_tables="SELECT COUNT(*) FROM information_schema.tables WHERE table_schema = 'roundcube'
  AND table_name IN ('users', 'session', 'identities', 'contacts', 'cache', 'system')"
expect "Roundcube's tables" "<td>6" "$(query "$roundcube_tables")"
expect "Roundcube's login page" 'name="_user"' "$(get /roundcube/)"
roundcube_sessions='SELECT COUNT(*) > 0 AS kept FROM roundcube.session'
expect "Roundcube's session in its own table" "<td>1" "$(query "$roundcube_sessions")"
expect "Roundcube's configuration folder" "403" "$(status /roundcube/config/config.inc.php)"

# Cacti through its web installer up to its pre-installation checks: its
# database from cacti.sql (loaded with the product's own client, which takes
# the file's DELIMITER lines), the carried RRDtool named in its settings, its
# login as admin and the new password it asks for at once, then the checks
# step as its installer's page asks for it. Every line about the product's
# PHP says yes: the settings and modules of the web server's PHP and of the
# command line (which Cacti finds on the web server's PATH and runs), and
# the database's time zones. (Its tuning advice for a large server's
# database is no check of the product.)
mariadb=("$prog/bin/mysql/bin/mariadb" --no-defaults -S "$run/mysql.sock" -u root)
"${mariadb[@]}" -e 'CREATE DATABASE cacti CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci' ||
  fail "no database for Cacti"
"${mariadb[@]}" cacti <"$work/cacti.sql" || fail "Cacti's cacti.sql does not load"
"${mariadb[@]}" cacti -e "INSERT INTO settings (name, value) VALUES ('path_rrdtool', '$prog/bin/rrdtool/rrdtool')"
csrf() { printf %s "$1" | grep -o "__csrf_magic' value=\"[^\"]*\"" | head -1 | sed 's/.*value="//;s/"$//'; }
form=$(get /cacti/install/ -L)
expect "Cacti's login" "login_username" "$form"
form=$(get /cacti/install/install.php --data-urlencode "__csrf_magic=$(csrf "$form")" \
  --data-urlencode action=login --data-urlencode login_username=admin \
  --data-urlencode login_password=admin)
form=$(get /cacti/auth_changepassword.php)
expect "Cacti's new password" "password_confirm" "$form"
get /cacti/auth_changepassword.php --data-urlencode "__csrf_magic=$(csrf "$form")" \
  --data-urlencode action=changepassword --data-urlencode ref= --data-urlencode name=admin \
  --data-urlencode current_password=admin --data-urlencode "password=$pass" \
  --data-urlencode "password_confirm=$pass" >/dev/null
expect "Cacti's installer" "installContent" "$(get /cacti/install/install.php -L)"
get '/cacti/install/step_json.php?data%5BStep%5D=2' >"$work/cacti-checks.json"
checked=$(python3 - "$work/cacti-checks.json" <<'PY'
import html, json, re, sys
step = json.load(open(sys.argv[1]))
if str(step.get("Step")) != "2":
    sys.exit("the installer is at step %s, not its checks" % step.get("Step"))
page = step["Html"]
if "Pre-installation Checks" not in page:
    sys.exit("no pre-installation checks: " + page[:300])
cell = lambda c: html.unescape(re.sub(r"<[^>]+>", "", c)).strip()
rows = lambda part: [[cell(c) for c in re.findall(r"<td[^>]*>(.*?)</td>", r, re.S)]
                     for r in re.findall(r"<tr[^>]*>(.*?)</tr>", part, re.S)]
sections = re.split(r"cactiInstallSectionTitle|cactiInstallSectionSubTitle|<h[23]", page)
said = []
def section(name):
    found = [s for s in sections if name in s]
    if not found: sys.exit("no section " + name)
    return found[0]
for side in ("web", "cli"):
    lines = [r for r in rows(section("PHP - Recommendations (%s)" % side)) if len(r) >= 4]
    if len(lines) < 4: sys.exit("too few PHP settings checked for %s: %s" % (side, lines))
    said += ["%s %s: %s (%s)" % (side, r[0], r[3], r[1]) for r in lines if r[3] != "Passed"]
for name in ("PHP - Module Support (Required)", "PHP - Module Support (Optional)"):
    lines = [r for r in rows(section(name)) if len(r) == 3]
    if len(lines) < 4: sys.exit("too few modules in " + name)
    said += ["module %s: %s" % (r[0], r[2]) for r in lines if r[2] != "Yes"]
zone = section("MySQL - TimeZone Support")
if "populated with global TimeZone information" not in zone:
    said.append("time zones: " + cell(zone)[:300])
errors = step.get("Errors") or {}  # PHP's empty array is a list
if isinstance(errors, dict) and errors.get("Paths"):
    said.append("program paths: %s" % errors["Paths"])
print("; ".join(said) if said else "all yes")
PY
) || fail "Cacti's checks page: $checked"
expect "Cacti's pre-installation checks" "all yes" "$checked"

# Killed and started again, as a user's machine that lost its power.
kill_launcher
start
expect "the framework's login after the restart" "user=ada" "$(get /fw/whoami)"
expect "Adminer's login after the restart" "kept over the restart" \
  "$(query 'SELECT t FROM apps.notes')"
expect "WordPress's post after the restart" "Hello world!" "$(get /wordpress/hello-world/)"
expect "WordPress's login after the restart" "Dashboard" "$(get /wordpress/wp-admin/)"
# (The wiki is closed: its author's login is kept too.)
expect "DokuWiki's page after the restart" "written on the desk" \
  "$(get '/dokuwiki/doku.php?id=desk:notes&do=export_raw')"
expect "Roundcube's tables after the restart" "<td>6" "$(query "$roundcube_tables")"
expect "Roundcube's session after the restart" "<td>1" "$(query "$roundcube_sessions")"
expect "Roundcube's login page after the restart" 'name="_user"' "$(get /roundcube/)"
echo "apps test passed"
