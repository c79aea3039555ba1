#!/usr/bin/env bash
# Runs a test program as an unprivileged user when the test run is root, so
# that tests of file permissions are not skipped (root ignores them).
set -euo pipefail
if [ "$(id -u)" -eq 0 ]; then
  export HOME=/tmp
  exec setpriv --reuid=65534 --regid=65534 --clear-groups -- "$@"
fi
exec "$@"
