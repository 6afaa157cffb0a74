#!/usr/bin/env bash
# Memory of zelt-cloudd per idle keep-alive connection: the resident size of the process with
# CONNS connections that each made one request and now wait, less its size before them.
#   bench/cloudd_idle_bench.sh                 # uses build/bin/zelt-cloudd
# Variables: ZELT_BIN_DIR (folder of zelt-cloudd), CONNS (default 10000), TLS (1: over HTTPS).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
bin="${ZELT_BIN_DIR:-$here/build/bin}/zelt-cloudd"
conns=${CONNS:-10000}
[[ -x "$bin" ]] || { echo "cloudd_idle_bench: $bin not built" >&2; exit 1; }
# The client holds every connection open in one process.
ulimit -n "$(ulimit -Hn)"
work=$(mktemp -d)
pid=
cleanup() { [[ -n "$pid" ]] && kill "$pid" 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT
tls_flag=()
[[ "${TLS:-0}" = 1 ]] && tls_flag=(--tls)
"$bin" --insecure-no-auth --listen 127.0.0.1:0 --data "$work/data" --io-threads 2 \
  --max-conns $((conns + 100)) --max-conns-per-ip $((conns + 100)) --idle-timeout 3600 \
  "${tls_flag[@]}" >"$work/service.log" 2>&1 &
pid=$!
for _ in $(seq 100); do grep -q "listening on" "$work/service.log" 2>/dev/null && break; sleep 0.05; done
port=$(sed -n 's/.*listening on 127.0.0.1:\([0-9]*\).*/\1/p' "$work/service.log")
python3 - "$port" "$conns" "$pid" "${TLS:-0}" "$work/data/tls.crt" <<'PY'
import socket, ssl, sys, time
port, conns, pid, tls, cert = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3], sys.argv[4] == "1", sys.argv[5]
def rss():
    for line in open(f"/proc/{pid}/status"):
        if line.startswith("VmRSS:"):
            return int(line.split()[1])
ctx = None
if tls:
    ctx = ssl.create_default_context(cafile=cert)
request = b"GET /zelt/rds/app/config/getAppList?groupName=g HTTP/1.1\r\nHost: x\r\n\r\n"
def one():
    s = socket.create_connection(("127.0.0.1", port))
    if ctx: s = ctx.wrap_socket(s, server_hostname="127.0.0.1")
    s.sendall(request)
    got = b""
    while b"\r\n\r\n" not in got or not got.endswith(b"}"):
        got += s.recv(4096)
    return s
# Warm up: the first connections bring the code and allocator arenas in.
warm = [one() for _ in range(100)]
time.sleep(0.5)
before = rss()
held = [one() for _ in range(conns)]
time.sleep(1.0)
after = rss()
print(f"zelt-cloudd idle keep-alive connections: {conns}{' (TLS)' if tls else ''}")
print(f"  RSS before {before} KiB, after {after} KiB: {(after - before) * 1024 / conns:.0f} bytes per connection")
PY
