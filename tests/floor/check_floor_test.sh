#!/usr/bin/env bash
# tools/check-floor against the README's floor on small fixtures: it passes a
# program that needs nothing new, and fails, naming the file and the symbol,
# a program that needs a newer glibc, one that needs a library not every
# system has, and an executable that carries, as a resource, a module calling
# a WebKitGTK function newer than the floor. A check that cannot read its
# floor ends with 2, not with a pass.
#   check_floor_test.sh CHECK_FLOOR FIXTURE...   (the fixtures by file name)
set -euo pipefail
check=$1
shift
declare -A fixture
for f in "$@"; do fixture[$(basename "$f")]=$f; done
fail() { echo "FAIL: $*" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# name | exit code | what the output must say
cases="floor_plain|0|within the README's floor
floor_newer_glibc|1|floor_newer_glibc: arc4random@GLIBC_2.36 (libc.so.6) is newer than the floor of the C library, glibc, GLIBC_2.35
floor_other_library|1|floor_other_library needs libjpeg.so.62, which the product does not carry
floor_carrier|1|floor_carrier[RES_FLOOR_FIXTURE]: webkit_clipboard_permission_request_get_type (WebKit2-4.1 2.42) is newer than the floor of WebKitGTK 4.1, WebKit2-4.1 2.36"
ran=0
while IFS='|' read -r name want text; do
  file=${fixture[$name]:-}
  if [ -z "$file" ]; then
    # The WebKitGTK fixture is built with the windows only.
    [ "$name" = floor_carrier ] || fail "no fixture $name given"
    echo "(no $name: a build without the windows)"
    continue
  fi
  got=0
  "$check" "$file" >"$work/out" 2>&1 || got=$?
  [ "$got" = "$want" ] || fail "$name: exit $got, not $want: $(cat "$work/out")"
  grep -qF -- "$text" "$work/out" || fail "$name: the output does not say \"$text\": $(cat "$work/out")"
  ran=$((ran + 1))
done <<<"$cases"

# The floor comes from the README; without its table the check does not pass.
printf '# Sitebox\n\nNo table here.\n' >"$work/README.md"
got=0
"$check" --readme "$work/README.md" "${fixture[floor_plain]}" >"$work/out" 2>&1 || got=$?
[ "$got" = 2 ] || fail "a README without the floor's table: exit $got, not 2: $(cat "$work/out")"
grep -q 'What a machine needs' "$work/out" || fail "the missing table is not named: $(cat "$work/out")"
echo "check-floor: $ran fixtures judged as expected"
