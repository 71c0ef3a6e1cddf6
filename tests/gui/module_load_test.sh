#!/usr/bin/env bash
# The ways the windows module gets loaded, each showing the main window on a
# desktop (run through with-desktop), then ending in order with nothing left
# in the temporary folder:
#   file    the carried module through a private file, forced;
#   noexec  the same, because the kernel refuses executable memory files
#           (vm.memfd_noexec=2 in a process namespace of its own; needs root,
#           skipped with a message otherwise);
#   build   the build folder's module with its symbols (SITEBOX_GUI_MODULE_DIR).
#   module_load_test.sh SITEBOX_EXE SOURCE_DIR
set -euo pipefail
exe=$1 src=$2
build=$(cd "$(dirname "$exe")" && pwd)
work=$(mktemp -d)
trap 'pkill -KILL -f "^$work/product/" 2>/dev/null || true; rm -rf "$work"' EXIT
SITEBOX_EXE=$exe "$src/tools/make-product" "$work/product" >/dev/null
unset XDG_RUNTIME_DIR || true

. "$src/tests/gui/ending.sh"
noexec=$src/tests/gui/memfd-noexec
skipped=0
# case | wrapper | environment | expected trace line
cases=(
  "file||SITEBOX_GUI_MODULE_FROM_FILE=1|gui-module RES_GUI_WINDOWS file"
  "noexec|$noexec|SITEBOX_TRACE=1|gui-module RES_GUI_WINDOWS file"
  "build||SITEBOX_GUI_MODULE_DIR=$build|gui-module RES_GUI_WINDOWS $build/sitebox-gui-windows.so"
)
for c in "${cases[@]}"; do
  IFS='|' read -r name wrapper assignment expected <<<"$c"
  fail() { echo "FAIL ($name): $*" >&2; cat "$work/trace" >&2 || true; exit 1; }
  if [ -n "$wrapper" ] && ! "$wrapper" true 2>/dev/null; then
    echo "skipped ($name): cannot set vm.memfd_noexec in a namespace of its own (needs root)"
    skipped=$((skipped + 1))
    continue
  fi
  export TMPDIR=$work/tmp-$name
  mkdir "$TMPDIR"
  run=(env SITEBOX_TRACE=1 "$assignment" "$work/product/sitebox")
  [ -z "$wrapper" ] || run=("$wrapper" "${run[@]}")
  "${run[@]}" 2>"$work/trace" &
  starter=$!
  for _ in $(seq 600); do grep -q ' load-finished ' "$work/trace" && break; sleep 0.1; done
  grep -q ' load-finished ' "$work/trace" || fail "no first page"
  grep -q " $expected\$" "$work/trace" || fail "not loaded as expected: $expected"
  # The page's title reaches the caption just after the load.
  for _ in $(seq 100); do
    xdotool search --onlyvisible --name '^Sitebox demo$' >/dev/null && break
    sleep 0.1
  done
  xdotool search --onlyvisible --name '^Sitebox demo$' >/dev/null || fail "no main window"
  # Loaded, the module's file is gone already; only the work folder remains.
  left=$(find "$TMPDIR" -mindepth 1 -maxdepth 2 \( -name 'RES_GUI_*' -o -name 'sitebox-gui-*' \))
  [ -z "$left" ] || fail "module files left while running: $left"

  launcher=$(pgrep -xf "$work/product/sitebox" | head -1)
  [ -n "$launcher" ] || fail "launcher gone"
  kill -TERM "$launcher"
  ends_in_order "$launcher" 200 "$work/product" "$work/trace" "$TMPDIR"
  # The first start (or the namespace's wrapper) is this shell's child.
  rc=0
  wait "$starter" || rc=$?
  [ "$rc" -eq 0 ] || fail "the start's exit status is $rc"
  echo "passed ($name)"
done
if [ "$skipped" -gt 0 ]; then
  # CTest's skip code: the cases that ran passed, but not every way was tried.
  echo "module load test: $skipped case(s) skipped"
  exit 77
fi
echo "module load test passed"
