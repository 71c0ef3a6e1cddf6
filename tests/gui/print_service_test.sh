#!/usr/bin/env bash
# The window tests that print on a real print service: starts the test's own
# CUPS (print-service) and runs them with CUPS_SERVER pointing at it, so that
# the browser engine's processes, which send the jobs, find it from their
# start. Run as
#   with-desktop print_service_test.sh GUI_TESTS SOURCE_DIR
# The tests stop and start the service themselves (SITEBOX_TEST_PRINT_SERVICE
# names the script, SITEBOX_TEST_PRINT_DIR its folder).
set -euo pipefail
tests=$1 src=$2
dir=$(mktemp -d /tmp/sitebox-print-XXXXXX)
service=$src/tests/gui/print-service
trap '"$service" remove "$dir" >/dev/null 2>&1 || true; rm -rf "$dir"' EXIT
"$service" start "$dir" || exit $?
export CUPS_SERVER=$dir/cups.sock SITEBOX_TEST_PRINT_SERVICE=$service SITEBOX_TEST_PRINT_DIR=$dir
"$tests" --gtest_filter='SilentPrintTest.*' || {
  rc=$?
  tail -n 40 "$dir/log/error_log" >&2 || true
  exit $rc
}
