#!/usr/bin/env bash
# The update bar's tests (UpdateOfferTest in update_offer_test.cc) against
# the test's own HTTPS server. Makes a certificate authority and a server
# certificate for 127.0.0.1 with openssl, and a second, self-signed one that
# no authority vouches for; then runs the tests in a mount namespace in which
# the system's certificate store (Debian's bundle) also holds the test's
# authority, so the product verifies the server with the store it always
# uses and has no switch of its own for tests. Run as
#   with-desktop update_offer_test.sh GUI_TESTS
# Needs root (the mount namespace) and openssl; skipped otherwise.
set -euo pipefail
tests=$1
store=/etc/ssl/certs/ca-certificates.crt
if [ "$(id -u)" != 0 ]; then
  echo "skipped: the system's certificate store is replaced in a mount namespace (root)"
  exit 77
fi
for tool in openssl unshare python3; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is missing"; exit 77; }
done
[ -f "$store" ] || { echo "skipped: no certificate store at $store"; exit 77; }
dir=$(mktemp -d /tmp/sitebox-update-tls-XXXXXX)
trap 'rm -rf "$dir"' EXIT
(
  "$(dirname "$0")/make-test-tls" "$dir" "$store"
  # A server certificate of no authority the store knows.
  cd "$dir"
  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 \
    -addext 'subjectAltName=DNS:localhost,IP:127.0.0.1' -keyout stranger.key -out stranger.pem
) >/dev/null 2>&1
export SITEBOX_TEST_UPDATE_TLS=$dir
unshare --mount --propagation private sh -c \
  'mount --bind "$1/bundle.crt" "$2" && exec "$3" --gtest_filter="UpdateOfferTest.*"' \
  sh "$dir" "$store" "$tests"
