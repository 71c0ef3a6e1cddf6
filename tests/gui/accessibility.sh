# Sourced by the window tests' scripts that read the accessibility tree
# (at-spi2-core and python3-pyatspi, on the test's own session bus: run
# them under dbus-run-session).
# need_accessibility: skips the test (77) without pyatspi, fails it without
# a session bus.
need_accessibility() {
  /usr/bin/python3 -c 'import pyatspi' 2>/dev/null || { echo "SKIP: python3-pyatspi is not installed"; exit 77; }
  [ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ] || { echo "FAIL: no session bus (run under dbus-run-session)" >&2; exit 1; }
}
# toolbar_extents PID: the toolbar's buttons and address box of the main
# window of process PID, a line each (tests/gui/toolbar_extents.py).
toolbar_extents() {
  timeout 30 /usr/bin/python3 "$(dirname "${BASH_SOURCE[0]}")/toolbar_extents.py" "$1"
}
