#!/usr/bin/env bash
# The mail dialog's tests (MailFormTest in mail_form_test.cc) with a secret
# store of their own: gnome-keyring, unlocked, on this session bus, keeping
# its keyring in a private folder. Run as
#   with-desktop dbus-run-session -- mail_dialog_test.sh GUI_TESTS
set -euo pipefail
tests=$1
command -v gnome-keyring-daemon >/dev/null || { echo "skipped: gnome-keyring is not installed"; exit 77; }
[ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ] || { echo "skipped: no session bus"; exit 77; }
home=$(mktemp -d /tmp/sitebox-mail-dialog-XXXXXX)
trap 'rm -rf "$home"' EXIT
export XDG_DATA_HOME=$home/share XDG_RUNTIME_DIR=$home/run
mkdir -p -m 0700 "$XDG_DATA_HOME" "$XDG_RUNTIME_DIR"
# The daemon ends with the session bus.
printf 'test-keyring' | gnome-keyring-daemon --unlock --components=secrets --daemonize >/dev/null
"$tests" --gtest_filter='MailFormTest.*'
