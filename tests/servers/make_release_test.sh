#!/usr/bin/env bash
# tools/make-release on a committed copy of this source tree, with this build:
# it refuses a tree with changes, one without a build and one whose sources
# are newer than the build, each with a message that names what is wrong;
# then the release: one top folder holding the kit, a checksum file that
# sha256sum -c verifies (and that catches a changed archive), a stripped
# executable that still carries its resources and runs, linked to its
# debugging information in dist/, the kit's own SHA256SUMS, and licences
# naming the packages of the servers and of phpMyAdmin's libraries. With
# KEEP_DIR, the archive is kept there for the test of the author's path
# (tests/gui/author_path_test.sh).
#   make_release_test.sh BUILD_DIR SOURCE_DIR [KEEP_DIR]
set -euo pipefail
build=$(cd "$1" && pwd) src=$(cd "$2" && pwd) keep=${3:-}
[ -z "$keep" ] || rm -rf "$keep"
for tool in git objcopy readelf python3 dpkg-query; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done
git -C "$src" rev-parse --is-inside-work-tree >/dev/null 2>&1 ||
  { echo "SKIP: $src is not a git checkout, and a release is made from one"; exit 77; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# The tree as it is now (its uncommitted changes too), committed in a
# repository of its own; the files keep their times, so the build is as
# current for the copy as it is for the tree.
tree=$work/src
mkdir "$tree"
git -C "$src" ls-files -z --cached --others --exclude-standard |
  (cd "$src" && tar --null -T - --ignore-failed-read -cf - 2>/dev/null) | tar -C "$tree" -xpf -
git -C "$tree" init -q
git -C "$tree" add -A
git -C "$tree" -c user.name=test -c user.email=test@example.org commit -qm tree
release() { "$tree/tools/make-release" --build "${1:-$build}" --out "$work/dist" 2>&1; }

# Refusals, each naming what is missing or wrong, and writing nothing.
echo change >>"$tree/README.md"
msg=$(release) && fail "a changed README.md was not refused"
[[ $msg == *"README.md"* ]] || fail "the refusal of a changed file does not name it: $msg"
git -C "$tree" checkout -q README.md
touch "$tree/stray-file"
msg=$(release) && fail "an untracked file was not refused"
[[ $msg == *"stray-file"* ]] || fail "the refusal of an untracked file does not name it: $msg"
rm "$tree/stray-file"
mkdir "$work/empty-build"
msg=$(release "$work/empty-build") && fail "a missing build was not refused"
[[ $msg == *"not built"*"sitebox"* ]] || fail "the refusal of a missing build does not name it: $msg"
cp -p "$tree/core/ini.cc" "$work/ini.cc"
touch "$tree/core/ini.cc"
msg=$(release) && fail "sources newer than the build were not refused"
[[ $msg == *"core/ini.cc"*"build again"* ]] || fail "the refusal of an old build does not name the source: $msg"
cp -p "$work/ini.cc" "$tree/core/ini.cc"
[ ! -e "$work/dist" ] || [ -z "$(ls -A "$work/dist")" ] || fail "a refused release left $(ls "$work/dist")"

# The release.
msg=$(release) || fail "make-release failed: $msg"
version=$(sed -n 's/^project(Sitebox VERSION \([0-9.]*\).*/\1/p' "$src/CMakeLists.txt")
[[ $version =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]] || fail "CMakeLists.txt names no x.y.z version"
name=sitebox-$version
stem=$name-linux-x86_64
cd "$work/dist"
[ "$(ls | sort | tr '\n' ' ')" = "$stem.debug $stem.tar.gz $stem.tar.gz.sha256 " ] ||
  fail "dist holds $(ls | tr '\n' ' ')"
sha256sum --quiet -c "$stem.tar.gz.sha256" || fail "the checksum file does not verify"
cp "$stem.tar.gz" "$work/changed.tar.gz"
printf 'x' | dd of="$work/changed.tar.gz" bs=1 seek=1000 conv=notrunc status=none
(cd "$work" && sed "s/$stem.tar.gz/changed.tar.gz/" "$work/dist/$stem.tar.gz.sha256" |
  sha256sum --quiet -c >/dev/null 2>&1) && fail "the checksum file does not catch a changed archive"

# One top folder with the kit.
tar -tzf "$stem.tar.gz" >"$work/list"
grep -v "^$name/" "$work/list" && fail "entries outside $name/"
for f in sitebox VERSION AUTHORING.md SHA256SUMS LICENSES/SOURCES.txt bin/Apache/Apache \
  bin/php/libphp.so bin/mysql/bin/mysqld bin/Favorites.ini www/index.php \
  www/phpmyadmin/index.php www/phpmyadmin/config.inc.php data/mysql/user.frm; do
  grep -qx "$name/$f" "$work/list" || fail "the kit has no $f"
done
grep -q "^$name/data/demo/" "$work/list" && fail "the kit carries the demo's database"
grep -q "^$name/www/guestbook.php" "$work/list" && fail "the kit carries the demo's pages"
tar -C "$work" -xzf "$stem.tar.gz"
kit=$work/$name
[ "$(cat "$kit/VERSION")" = "$version" ] || fail "VERSION says $(cat "$kit/VERSION"), not $version"
(cd "$kit" && sha256sum --quiet -c SHA256SUMS) || fail "the kit's SHA256SUMS does not verify"
grep -q ' bin/mysql/bin/mysqld$' "$kit/SHA256SUMS" || fail "SHA256SUMS does not cover the servers"

# The executable: no symbols or debugging sections, a debuglink to the file
# in dist/ whose checksum matches, the resources whole, and it runs (a
# command line it does not know ends it at once with 0).
sections=$(readelf -SW "$kit/sitebox")
grep -Eq '\.debug_info|\.symtab' <<<"$sections" && fail "the kit's executable is not stripped"
readelf -SW "$stem.debug" 2>/dev/null | grep -q '\.debug_info' || fail "the .debug file has no debugging information"
python3 - "$kit/sitebox" "$stem.debug" <<'PY' || fail "the debuglink does not name the .debug file"
import os, subprocess, sys, tempfile, zlib
exe, debug = sys.argv[1:]
with tempfile.NamedTemporaryFile() as t:
    subprocess.run(["objcopy", "--dump-section", ".gnu_debuglink=" + t.name, exe, "/dev/null"],
                   check=True)
    link = open(t.name, "rb").read()
name = link[:link.index(b"\0")].decode()
crc = int.from_bytes(link[-4:], "little")
if name != os.path.basename(debug) or crc != zlib.crc32(open(debug, "rb").read()):
    sys.exit("debuglink names %s" % name)
PY
"$build/sitebox-res" "$kit/sitebox" >"$work/res" || fail "the stripped executable's resources do not read"
[ "$("$build/sitebox-res" "$build/sitebox" | sort)" = "$(sort "$work/res")" ] ||
  fail "the stripped executable's resources differ from the build's"
timeout 20 "$kit/sitebox" /version | grep -q "^Sitebox " || fail "the stripped executable does not run"

# The licences: every source package named once with its version, and a
# copyright file for each binary package; the servers' are among them.
while read -r pkg source srcversion; do
  [ -s "$kit/LICENSES/$pkg" ] || fail "no copyright file for $pkg"
  [ -n "$srcversion" ] || fail "no source version for $pkg"
done < <(grep -v '^#' "$kit/LICENSES/SOURCES.txt")
for source in apache2 mariadb 'php8\.[0-9]*' phpmyadmin php-twig symfony openssl; do
  grep -Eq "^[^ ]+ $source [^ ]+$" "$kit/LICENSES/SOURCES.txt" ||
    fail "SOURCES.txt does not name the source package $source"
done
if [ -n "$keep" ]; then
  mkdir -p "$keep"
  cp "$stem.tar.gz" "$keep/"
fi
echo "release: $(du -h "$stem.tar.gz" | cut -f1) packed, $(du -sh "$kit" | cut -f1) unpacked"
