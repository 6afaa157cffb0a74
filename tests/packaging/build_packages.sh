#!/usr/bin/env bash
# Builds the Debian packages of a finished build folder with cpack into OUT_DIR (emptied first),
# for the other packaging tests to check, lint and install.
#   build_packages.sh BUILD_DIR OUT_DIR
set -euo pipefail
build="$1"
rm -rf "$2"
mkdir -p "$2"
out="$(cd "$2" && pwd)"
staging="$(mktemp -d)"
trap 'rm -rf "$staging"' EXIT
start=$SECONDS
(cd "$build" && cpack -G DEB -B "$staging" -D CPACK_OUTPUT_FILE_PREFIX="$out") || exit 1
ls "$out"/*.deb
echo "packages built in $((SECONDS - start)) s"
