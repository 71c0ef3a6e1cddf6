#!/usr/bin/env bash
# The Debian package made from a product folder, installed as a distribution
# installs it (run through with-desktop, as root): ordinary users start the
# installed product from its menu entry on the desktop and each keeps their
# own guest book rows across a restart and an update of the package; removing
# the package takes every file it installed and nothing of the users'. The
# menu entry validates, names the window's class, and its icons carry the
# executable's MAINICON pixels. Also the plain archive holds the folder and
# its note.
#   package_test.sh SITEBOX_EXE SOURCE_DIR
set -euo pipefail
exe=$1 src=$2
[ "$(id -u)" = 0 ] || { echo "SKIP: installing a package and starting it as other users needs root"; exit 77; }
for tool in dpkg-deb dpkg desktop-file-validate convert xprop runuser useradd; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done

id=org.sitebox.packagetest
pkg=$id
user1=sbxuser user2=sbxpkgtest2
work=$(mktemp -d)
chmod 0755 "$work"
made_user2=0
cleanup() {
  pkill -KILL -f "^/opt/$id/" 2>/dev/null || true
  dpkg -P "$pkg" >/dev/null 2>&1 || true
  [ "$made_user2" = 0 ] || userdel "$user2" 2>/dev/null || true
  rm -rf "$work" "/tmp/sitebox-$(id -u "$user1" 2>/dev/null || echo x)"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; for f in "$work"/*.log; do [ -f "$f" ] && { echo "== $f" >&2; tail -30 "$f" >&2; }; done; exit 1; }

"$src/tests/support/ensure-user" "$user1" >/dev/null || fail "cannot make the user $user1"
if ! id -u "$user2" >/dev/null 2>&1; then
  "$src/tests/support/ensure-user" "$user2" >/dev/null || fail "cannot make the user $user2"
  made_user2=1
fi
for u in "$user1" "$user2"; do
  mkdir -p "$work/home-$u"
  chown "$u:" "$work/home-$u"
done

# A finished product with an author's id and title.
SITEBOX_EXE=$exe "$src/tools/make-product" "$work/product" >/dev/null
lister=$(dirname "$exe")/sitebox-res
lang=$("$lister" "$work/product/sitebox" | awk 'toupper($2) == "RES_CONFIG_INI" { print $1, $2, $3 }')
[ -n "$lang" ] || fail "no built-in Config.ini"
# shellcheck disable=SC2086
"$lister" "$work/product/sitebox" $lang >"$work/Config.ini" || fail "cannot read the built-in Config.ini"
sed -i -e '/^appid=/d' -e 's/^title=.*/title=Package Test/' "$work/Config.ini"
printf '\nappid=%s\n' "$id" >>"$work/Config.ini"
"$exe" /config "$work/product/sitebox" "$work/Config.ini" || fail "/config failed"
# An icon of four sizes, the largest stored as PNG, the others as bitmaps.
convert -size 64x64 plasma:red-blue -define icon:auto-resize=16,32,48,256 "$work/app.ico"
"$exe" /icon "$work/product/sitebox" "$work/app.ico" || fail "/icon failed"

# Both packages, the second a newer version of the first.
mkdir "$work/out" "$work/out2"
"$work/product/sitebox" /package --version=1.0 --compression=gzip \
  --maintainer="Sitebox tests <tests@example.org>" "$work/out" >"$work/package.log" 2>&1 ||
  fail "/package failed: $(cat "$work/package.log")"
deb=$work/out/${pkg}_1.0_$(dpkg --print-architecture).deb
tgz=$work/out/$pkg-1.0-$(dpkg --print-architecture).tar.gz
[ -f "$deb" ] || fail "no $deb"
[ -f "$tgz" ] || fail "no $tgz"
"$work/product/sitebox" /package --version=1.1 --compression=gzip --deb-only \
  --maintainer="Sitebox tests <tests@example.org>" "$work/out2" >>"$work/package.log" 2>&1 ||
  fail "/package 1.1 failed"
deb2=$work/out2/${pkg}_1.1_$(dpkg --print-architecture).deb
ls -A "$work/out" | grep -q '^\.' && fail "left in the out folder: $(ls -A "$work/out")"

# The archive: the folder under one top folder, its programs, the note.
tar -tzf "$tgz" >"$work/tar.list"
grep -qx "$pkg-1.0/sitebox" "$work/tar.list" || fail "no executable in the archive"
grep -qx "$pkg-1.0/README.txt" "$work/tar.list" || fail "no note in the archive"
grep -q "^$pkg-1.0/data/" "$work/tar.list" || fail "no data in the archive"
grep -vq "^$pkg-1.0\(/\|$\)" "$work/tar.list" && fail "entries outside the top folder"

# The control fields.
depends=$(dpkg-deb -f "$deb" Depends)
case "$depends" in
  "libwebkit2gtk-4.1-0, libc6 (>= 2."*")") ;;
  *) fail "Depends is \"$depends\"" ;;
esac

dpkg -i "$deb" >"$work/dpkg.log" 2>&1 || fail "dpkg -i failed: $(cat "$work/dpkg.log")"
dpkg -L "$pkg" >"$work/installed.list"
desktop=/usr/share/applications/$id.desktop
[ -f "$desktop" ] || fail "no desktop entry"
desktop-file-validate "$desktop" >"$work/validate.log" 2>&1 || fail "desktop-file-validate: $(cat "$work/validate.log")"
[ -s "$work/validate.log" ] && fail "desktop-file-validate: $(cat "$work/validate.log")"
grep -qx "StartupWMClass=$id" "$desktop" || fail "no StartupWMClass"
grep -qx "Name=Package Test" "$desktop" || fail "the Name is not the title"
[ "$(readlink -f "/usr/bin/$id")" = "/opt/$id/sitebox" ] || fail "/usr/bin/$id does not start the product"

# Each icon holds the pixels of the MAINICON image of its size, as an
# independent reader (ImageMagick) decodes both; the images are taken out of
# the installed executable with the resource lister.
icons=$(find /usr/share/icons/hicolor -name "$id.png" | sort)
[ "$(echo "$icons" | wc -l)" = 4 ] || fail "not one icon per MAINICON size: $icons"
mkdir "$work/icons"
python3 - "$(dirname "$exe")/sitebox-res" "/opt/$id/sitebox" "$work/icons" <<'EOF_PY' || fail "cannot take the MAINICON out"
import struct, subprocess, sys
lister, exe, out = sys.argv[1:]
rows = [l.split() for l in subprocess.run([lister, exe], capture_output=True, text=True,
                                            check=True).stdout.splitlines()]
def res(kind, name):
    for r in rows:
        if r[0] == str(kind) and r[1].upper() == name.upper():
            return subprocess.run([lister, exe, r[0], r[1], r[2]], capture_output=True,
                                  check=True).stdout
    raise SystemExit("no resource %s %s" % (kind, name))
group = res(14, "MAINICON")
for i in range(struct.unpack_from("<H", group, 4)[0]):
    entry = group[6 + 14 * i: 20 + 14 * i]
    image = res(3, str(struct.unpack_from("<H", entry, 12)[0]))
    size = entry[0] or 256
    ico = struct.pack("<HHH", 0, 1, 1) + entry[:8] + struct.pack("<II", len(image), 22) + image
    open("%s/%d.ico" % (out, size), "wb").write(ico)
EOF_PY
for png in $icons; do
  n=$(basename "$(dirname "$(dirname "$png")")")
  size=${n%%x*}
  [ "$(identify -format '%wx%h' "$png")" = "$n" ] || fail "$png is not $n"
  [ -f "$work/icons/$size.ico" ] || fail "no MAINICON image of $n"
  convert "ico:$work/icons/$size.ico" -depth 8 "rgba:$work/icons/$size.ico.rgba"
  convert "$png" -depth 8 "rgba:$work/icons/$size.png.rgba"
  cmp -s "$work/icons/$size.ico.rgba" "$work/icons/$size.png.rgba" ||
    fail "$png does not carry the MAINICON pixels"
done

# Starts the product as user $1 from the desktop entry's Exec line, on this
# display; waits for its web server to answer with the database; prints the port.
exec_line=$(sed -n 's/^Exec=//p' "$desktop")
tests=$(dirname "$(readlink -f "$0")")
# The product's pages, as its window asks for them: with the run's key.
site() { local port=$1; shift; curl -b "$("$tests/site-key" "$port")" "$@"; }
start_as() {
  local u=$1 log=$work/$1.log
  : >"$log"
  chown "$u:" "$log"
  runuser -u "$u" -- env -i HOME="$work/home-$u" PATH=/usr/bin:/bin DISPLAY="$DISPLAY" \
    GDK_BACKEND=x11 SITEBOX_TRACE=1 $exec_line >>"$log" 2>&1 &
  local conf=/tmp/sitebox-$(id -u "$u")/$(printf %s "/opt/$id/sitebox" | md5sum | cut -d' ' -f1)/httpd.conf
  for _ in $(seq 900); do
    port=$(sed -n 's/^Listen 127.0.0.1:\([0-9]*\).*/\1/p' "$conf" 2>/dev/null | head -1)
    if [ -n "$port" ] && site "$port" -fs "http://127.0.0.1:$port/" 2>/dev/null | grep -q 'Database: connected'; then
      echo "$port"
      return 0
    fi
    sleep 0.1
  done
  fail "the product of $u did not serve with its database"
}
launcher_of() {
  pgrep -u "$(id -u "$1")" -xf "/opt/$id/sitebox" | head -1
}
stop_as() {
  local l
  l=$(launcher_of "$1")
  [ -n "$l" ] || fail "no launcher of $1"
  kill -TERM "$l"
  for _ in $(seq 300); do kill -0 "$l" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$l" 2>/dev/null && fail "the launcher of $1 does not end"
  for _ in $(seq 50); do pgrep -u "$(id -u "$1")" -f "^/opt/$id/" >/dev/null || break; sleep 0.1; done
  pgrep -u "$(id -u "$1")" -f "^/opt/$id/" >/dev/null && fail "left running for $1"
  return 0
}
sign() { site "$1" -fs --data-urlencode "message=$2" "http://127.0.0.1:$1/guestbook.php" | grep -q 'Saved as entry' || fail "the guest book did not take $2"; }
has() { site "$1" -fs "http://127.0.0.1:$1/guestbook.php" | grep -q "$2"; }

port1=$(start_as "$user1")
sign "$port1" row-of-one
has "$port1" row-of-one || fail "row-of-one not shown"
# The window's class is the product id, as the menu entry says.
for _ in $(seq 300); do win=$(xdotool search --onlyvisible --class "^$id\$" 2>/dev/null | head -1) && [ -n "$win" ] && break; sleep 0.1; done
[ -n "${win:-}" ] || fail "no window of class $id"
xprop -id "$win" WM_CLASS | grep -qF "\"$id\", \"$id\"" || fail "WM_CLASS is $(xprop -id "$win" WM_CLASS)"
port2=$(start_as "$user2")
has "$port2" row-of-one && fail "the second user sees the first user's row"
sign "$port2" row-of-two
stop_as "$user1"
stop_as "$user2"
[ -d "$work/home-$user1/.local/share/$id/data" ] || fail "no data folder in the user's own folder"

# A restart keeps the rows.
port1=$(start_as "$user1")
has "$port1" row-of-one || fail "row-of-one lost at the restart"
stop_as "$user1"

# An update keeps each user's rows.
dpkg -i "$deb2" >>"$work/dpkg.log" 2>&1 || fail "dpkg -i of 1.1 failed"
[ "$(dpkg-query -W -f '${Version}' "$pkg")" = 1.1 ] || fail "1.1 not installed"
port1=$(start_as "$user1")
has "$port1" row-of-one || fail "row-of-one lost at the update"
has "$port1" row-of-two && fail "the first user sees the second user's row"
stop_as "$user1"
port2=$(start_as "$user2")
has "$port2" row-of-two || fail "row-of-two lost at the update"
stop_as "$user2"

# Removing takes every file the package installed, nothing of the users'.
dpkg -L "$pkg" >"$work/installed2.list"
dpkg -r "$pkg" >>"$work/dpkg.log" 2>&1 || fail "dpkg -r failed"
while read -r path; do
  [ -f "$path" ] || [ -L "$path" ] || continue
done <"$work/installed2.list"
left=$(while read -r path; do if [ -L "$path" ] || [ -f "$path" ]; then echo "$path"; fi; done <"$work/installed2.list")
[ -z "$left" ] || fail "left after dpkg -r: $left"
[ -e "/opt/$id" ] && fail "/opt/$id left after dpkg -r"
for u in "$user1" "$user2"; do
  [ -d "$work/home-$u/.local/share/$id/data" ] || fail "the data of $u went with the package"
done
echo "package test passed"
