#!/usr/bin/env bash
# The medium holding the executable goes away while the product runs: the
# product ends in order (servers stopped, work folder gone, exit status 0)
# without anyone asking it to. The medium is a bind mount of the product
# folder in a mount namespace of the test's own (root only), taken away with
# a lazy unmount, as a desktop does when a disc or stick is pulled: the
# running processes keep what they hold open, but no path leads to the
# program folder any more. Run as
#   with-desktop medium_removed_test.sh SITEBOX_EXE SOURCE_DIR
# Cases, one product run each:
#   shown     the window shows the site (the product is ready)
#   starting  the medium goes while the servers start, before the window is
#             ready: the product must still notice it once it is
set -euo pipefail
exe=$1 src=$2
if [ -z "${SITEBOX_TEST_IN_NAMESPACE:-}" ]; then
  if [ "$(id -u)" != 0 ]; then
    echo "SKIP: a bind mount needs root" >&2
    exit 77
  fi
  if ! unshare -m --propagation private true 2>/dev/null; then
    echo "SKIP: no mount namespace can be made here" >&2
    exit 77
  fi
  exec unshare -m --propagation private env SITEBOX_TEST_IN_NAMESPACE=1 "$0" "$@"
fi
work=$(mktemp -d)
medium=$work/medium
launcher="" case=""
[ -n "${KEEP:-}" ] || trap '[ -n "$launcher" ] && kill -KILL "$launcher" 2>/dev/null; pkill -KILL -f "^$medium/" 2>/dev/null || true; umount -l "$medium" 2>/dev/null || true; rm -rf "$work"' EXIT
fail() { echo "FAIL [$case]: $*" >&2; cat "$work/trace" >&2 || true; exit 1; }
. "$src/tests/gui/ending.sh"
wait_trace() { # EVENT TENTHS
  for _ in $(seq "$2"); do grep -q " $1" "$work/trace" && return 0; sleep 0.1; done
  return 1
}

SITEBOX_EXE=$exe "$src/tools/make-product" "$work/product" >/dev/null
mkdir -p "$medium"
export TMPDIR=$work/tmp XDG_DATA_HOME=$work/data-home
mkdir -p "$TMPDIR"

# case      the trace event after which the medium goes
cases=(
  ${ONLY_STARTING:+#}"shown    load-finished"
  "starting database-server-started"
)
for row in "${cases[@]}"; do
  read -r case event <<<"$row"
  mount --bind "$work/product" "$medium"
  SITEBOX_TRACE=1 SITEBOX_SHOWCMD=6005 "$medium/sitebox" 2>"$work/trace" &
  launcher=$!
  wait_trace "$event" 600 || fail "no $event"
  umount -l "$medium"
  [ -e "$medium/sitebox" ] && fail "the executable is still reachable"
  ends_in_order "$launcher" 600 "$medium" "$work/trace" "$TMPDIR" child
  launcher=""
  # The product ended because its medium went, not by a crash or a signal:
  # its trace tells of the request to end.
  grep -q ' quit' "$work/trace" || fail "the end was not asked for"
  echo "$case: passed"
done
echo "medium removed test passed"
