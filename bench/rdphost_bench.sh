#!/bin/bash
# zelt-rdphost with real clients on loopback (as root): time from starting the client to the
# complete first window, bytes the host sends for a full redraw of an 800x600 window and per
# typed character, and key press to changed pixels on the client. One line per client.
#   bench/rdphost_bench.sh          (ZELT_BUILD_DIR=build, KEYS=40 typed characters; PHASES=1 adds
#                                    the host's log of each step to the first window)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${ZELT_BUILD_DIR:-$root/build}
probe=$build/bench/zelt-rdphost-probe
for tool in "$build/bin/zelt-rdphost" "$build/tests/zelt-rdphost-pattern-app" "$probe"; do
  [ -x "$tool" ] || {
    echo "build $tool first (cmake --build $build --target zelt-rdphost zelt-rdphost-pattern-app zelt-rdphost-probe)"
    exit 1
  }
done
[ "$(id -u)" -eq 0 ] || { echo "run as root (it makes a temporary account)"; exit 1; }
for client in xfreerdp3 xfreerdp; do
  command -v "$client" >/dev/null || { echo "$client: not installed"; continue; }
  "$probe" "$build/bin/zelt-rdphost" "$build/tests/zelt-rdphost-pattern-app" "$client" "${KEYS:-40}"
done
