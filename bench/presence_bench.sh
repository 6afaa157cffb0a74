#!/bin/bash
# Presence benchmark: 1000 and 10,000 nodes of one group log into zelt-tunneld from one process
# (protocol-level client, build/bench/presence_bench), then a tenth of them leave. Reports the
# service's CPU time and peak memory, and the presence bytes per change each node receives.
#   bench/presence_bench.sh            (ZELT_BUILD_DIR=build, NODES="1000 10000")
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${ZELT_BUILD_DIR:-$root/build}
for tool in "$build/bin/zelt-tunneld" "$build/bench/presence_bench"; do
  [ -x "$tool" ] || { echo "build $tool first (cmake --build $build --target zelt-tunneld presence_bench)"; exit 1; }
done
# 10,000 nodes hold 20,000 sockets in this machine.
ulimit -n "$(ulimit -Hn)" 2>/dev/null || true
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
for n in ${NODES:-1000 10000}; do
  "$build/bench/presence_bench" "$build/bin/zelt-tunneld" "$n"
done
