#!/usr/bin/env bash
# The device key's place on a session bus of the test's own: with
# gnome-keyring's secret store running (its keyring created unlocked, as a
# desktop's login does) the key goes there and into no file; with nothing
# on the bus able to keep secrets, into the 0600 file. Run through
# with-desktop:
#   secret_store_test.sh GUI_TESTS
set -euo pipefail
tests=$1
work=$(mktemp -d /tmp/b-office-cli-keys.XXXXXX)
trap 'rm -rf "$work"' EXIT
# The session bus as the system sets one up, with nothing it can start on
# demand.
sed -e '/servicedir/d' /usr/share/dbus-1/session.conf >"$work/none.conf"
SITEBOX_TEST_SECRET_STORE=0 dbus-run-session --config-file="$work/none.conf" -- \
  "$tests" --gtest_filter='OfficeSecretStoreTest.*'
command -v gnome-keyring-daemon >/dev/null || { echo "SKIP: gnome-keyring-daemon is missing (Debian package gnome-keyring)" >&2; exit 77; }
mkdir -p "$work/home" "$work/runtime"
chmod 700 "$work/runtime"
# The keyring's own folders are the test's; the password given on --unlock
# creates the login keyring unlocked, as a desktop's login does.
HOME=$work/home XDG_DATA_HOME=$work/home/.local/share XDG_RUNTIME_DIR=$work/runtime \
  dbus-run-session -- bash -c '
    printf sitebox | gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null &
    keyring=$!
    for _ in $(seq 50); do [ -f "$XDG_DATA_HOME/keyrings/login.keyring" ] && break; sleep 0.1; done
    SITEBOX_TEST_SECRET_STORE=1 timeout 60 "$0" --gtest_filter="OfficeSecretStoreTest.*"
    rc=$?
    kill "$keyring" 2>/dev/null
    exit $rc' "$tests"
