#!/usr/bin/env bash
# Runs lintian on the packages in DEB_DIR; an error or a warning fails. Tags that cannot be
# mended are overridden inside the packages, each with its reason.
#   lintian_packages.sh DEB_DIR
set -uo pipefail
if ! command -v lintian >/dev/null; then
  echo "SKIP: lintian is not installed"
  exit 77
fi
log="$(mktemp)"
trap 'rm -f "$log"' EXIT
lintian --fail-on error,warning --display-level '>=info' --tag-display-limit 0 "$1"/*.deb >"$log" 2>&1
status=$?
grep -v 'running with root privileges' "$log"
[ "$status" -eq 0 ] && echo "lintian: no errors or warnings"
exit "$status"
