#!/usr/bin/env bash
# Requests per second of zelt-cloudd, measured with wrk against a real service on loopback:
#   getUserBindAppList of a user bound to 1000 applications (each with an icon), and
#   download of a 2 KB .rdp file with "Range: bytes=0-", as the client libraries ask for it;
# each at 1, 16 and 64 connections. Prints one table.
#
#   bench/cloudd_bench.sh            # uses build/bin/zelt-cloudd
# Variables: ZELT_BIN_DIR (folder of zelt-cloudd), DURATION (seconds per case, default 5),
# THREADS (service worker threads, default 64: one per connection, since a kept-alive
# connection holds its worker), APPS (default 1000), CONNECTIONS (default "1 16 64").
set -euo pipefail

here="$(cd "$(dirname "$0")/.." && pwd)"
bin="${ZELT_BIN_DIR:-$here/build/bin}/zelt-cloudd"
duration="${DURATION:-5}"
threads="${THREADS:-64}"
apps="${APPS:-1000}"
connections="${CONNECTIONS:-1 16 64}"
for tool in wrk curl python3; do
  command -v "$tool" >/dev/null || { echo "cloudd_bench: $tool is needed" >&2; exit 1; }
done
[[ -x "$bin" ]] || { echo "cloudd_bench: $bin not built" >&2; exit 1; }

work="$(mktemp -d "${TMPDIR:-/tmp}/cloudd-bench.XXXXXX")"
pid=""
cleanup() {
  if [[ -n "$pid" ]]; then kill -TERM "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

port="$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')"
base="http://127.0.0.1:$port"
"$bin" --listen "127.0.0.1:$port" --data "$work/data" --threads "$threads" >"$work/service.log" 2>&1 &
pid=$!
for _ in $(seq 100); do
  curl -s -o /dev/null "$base/zelt/rds/app/config/getAppList?groupName=x" && break
  sleep 0.05
done

# The multipart form of the server library's uploads.
multipart() {  # part-name file-name content-file output-file
  local k="127.0.0.1.1.$$.$(date +%s).$RANDOM"
  { printf -- '----------------%s--------------\r\n' "$k"
    printf "Content-Disposition: form-data; name=\"%s\"; filename*=UTF-8''%s\r\n" "$1" "$2"
    printf 'Content-Type: rdp\r\n\r\n'
    cat "$3"
    printf '\r\n----------------%s----------------\r\n\r\n' "$k"; } >"$4"
  echo "multipart/form-data; boundary=--------------$k--------------"
}

# Seeding: one curl process per batch of requests, the batch written as a curl config file.
head -c 300 /dev/zero | tr '\0' 'r' >"$work/small.rdp"
head -c 2048 /dev/zero | tr '\0' 'd' >"$work/dl.rdp"
head -c 1150 /dev/zero | tr '\0' 'i' >"$work/icon.ico"
type_rdp="$(multipart file app.rdp "$work/small.rdp" "$work/rdp.form")"
: >"$work/seed1.cfg"
for i in $(seq -f '%04g' 1 "$apps"); do
  printf 'url = "%s/zelt/rds/app/config/upload?groupName=bench&appName=app%s"\nrequest = "POST"\nheader = "Content-Type: %s"\ndata-binary = "@%s"\noutput = "/dev/null"\nnext\n' \
    "$base" "$i" "$type_rdp" "$work/rdp.form" >>"$work/seed1.cfg"
done
sed -i '$ d' "$work/seed1.cfg"  # no "next" after the last request
curl -s -K "$work/seed1.cfg"
type_icon="$(multipart icon 1.ico "$work/icon.ico" "$work/icon.form")"
: >"$work/seed2.cfg"
for id in $(seq 1 "$apps"); do
  printf 'url = "%s/zelt/rds/app/config/uploadIcon?groupName=bench&appId=%s"\nrequest = "POST"\nheader = "Content-Type: %s"\ndata-binary = "@%s"\noutput = "/dev/null"\nnext\n' \
    "$base" "$id" "$type_icon" "$work/icon.form" >>"$work/seed2.cfg"
  printf 'url = "%s/zelt/rds/app/config/bindUser?groupName=bench&appName=app%04d&userNames=bench001"\nrequest = "POST"\noutput = "/dev/null"\nnext\n' \
    "$base" "$id" >>"$work/seed2.cfg"
done
sed -i '$ d' "$work/seed2.cfg"
curl -s -K "$work/seed2.cfg"
type_dl="$(multipart file dl.rdp "$work/dl.rdp" "$work/dl.form")"
curl -s -o /dev/null -X POST -H "Content-Type: $type_dl" --data-binary "@$work/dl.form" \
  "$base/zelt/rds/app/config/upload?groupName=dl&appName=dl"

list_url="$base/zelt/rds/app/config/getUserBindAppList?groupName=bench&userName=bench001"
dl_url="$base/zelt/rds/app/config/download?groupName=dl&appName=dl"
count="$(curl -s "$list_url" | python3 -c 'import json,sys; print(len(json.load(sys.stdin)["data"]))')"
list_bytes="$(curl -s "$list_url" | wc -c)"
[[ "$count" == "$apps" ]] || { echo "cloudd_bench: seeding gave $count applications" >&2; exit 1; }
[[ "$(curl -s -H 'Range: bytes=0-' "$dl_url" | wc -c)" == 2048 ]] || { echo "cloudd_bench: bad download" >&2; exit 1; }

run() {  # label url connections [header]
  local t=$(( $3 < 2 ? 1 : 2 ))
  local args=(-t "$t" -c "$3" -d "${duration}s" --latency)
  [[ -n "${4:-}" ]] && args+=(-H "$4")
  local out
  out="$(wrk "${args[@]}" "$2")"
  local rps lat p99 errors
  rps="$(awk '/^Requests\/sec:/ {print $2}' <<<"$out")"
  lat="$(awk '/^ +Latency / {print $2; exit}' <<<"$out")"
  p99="$(awk '/^ +99%/ {print $2}' <<<"$out")"
  errors="$(awk '/Non-2xx|Socket errors/ {printf "%s ", $0}' <<<"$out")"
  printf '| %-36s | %5s | %12s | %10s | %10s | %s\n' "$1" "$3" "$rps" "$lat" "$p99" "${errors:-}"
}

echo "zelt-cloudd: $apps applications bound to one user (answer $list_bytes bytes), 2048-byte download;"
echo "wrk ${duration}s per case, service threads $threads, $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg)"
printf '| %-36s | %5s | %12s | %10s | %10s |\n' "case" "conns" "requests/s" "avg lat" "p99 lat"
printf '|%s|%s|%s|%s|%s|\n' "--------------------------------------" "-------" "--------------" "------------" "------------"
for c in $connections; do run "getUserBindAppList (1000 apps)" "$list_url" "$c"; done
for c in $connections; do run "download 2 KB, Range: bytes=0-" "$dl_url" "$c" "Range: bytes=0-"; done
