#!/usr/bin/env bash
# Runs a test program as an unprivileged user when the test run is root, so
# that tests of file permissions are not skipped (root ignores them).
# The checkout may lie in a folder the unprivileged user cannot enter (a
# private temporary folder, a home folder of mode 0700), so the program and
# the libraries it loads from its own folder are copied to a folder of their
# own that the user can enter, and run from there.
# VORN_UNPRIVILEGED_GROUPS (comma-separated gids) makes the user a member of
# those groups; otherwise it belongs to none.
set -euo pipefail
if [ "$(id -u)" -ne 0 ]; then
  exec "$@"
fi

program=$1
shift
origin=$(cd "$(dirname "$program")" && pwd)
stage=$(mktemp -d /tmp/vorn-unprivileged-XXXXXX)
trap 'rm -rf "$stage"' EXIT
chmod 0755 "$stage"
cp "$program" "$stage/"
# The program's own libraries: those it resolves from its folder.
ldd "$program" | awk -v dir="$origin/" 'index($3, dir) == 1 { print $3 }' | while read -r lib; do
  cp "$lib" "$stage/"
done
chmod -R a+rX "$stage"
cd "$stage"
export HOME=/tmp
groups=--clear-groups
if [ -n "${VORN_UNPRIVILEGED_GROUPS:-}" ]; then
  groups=--groups=$VORN_UNPRIVILEGED_GROUPS
fi
setpriv --reuid=65534 --regid=65534 "$groups" -- "$stage/$(basename "$program")" "$@"
