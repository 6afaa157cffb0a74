#!/usr/bin/env bash
# Requests per second of zelt-cloudd against nginx serving the same saved answers, measured
# with wrk on loopback:
#   getUserBindAppList of a user bound to 10 applications, and of one bound to 1000 (each
#   with an icon); download of a 2 KB .rdp file with "Range: bytes=0-", as the client
#   libraries ask for it.
# nginx (as many workers as zelt-cloudd has event threads, an access log like zelt-cloudd's
# request log) serves the answers zelt-cloudd gave, saved to files: it is the limit. Each case
# runs ROUNDS times alternately on both; the table shows the medians and their ratio.
#
#   bench/cloudd_bench.sh            # uses build/bin/zelt-cloudd
# Variables: ZELT_BIN_DIR (folder of zelt-cloudd), DURATION (seconds per run, default 5),
# ROUNDS (default 3), CONNECTIONS (default "16"), APPS (default 1000), THREADS (zelt-cloudd
# workers, default 32), IO_THREADS (event threads of zelt-cloudd and nginx workers, default:
# one per processor).
set -euo pipefail

here="$(cd "$(dirname "$0")/.." && pwd)"
bin="${ZELT_BIN_DIR:-$here/build/bin}/zelt-cloudd"
duration="${DURATION:-5}"
rounds="${ROUNDS:-3}"
connections="${CONNECTIONS:-16}"
apps="${APPS:-1000}"
threads="${THREADS:-32}"
io_threads="${IO_THREADS:-$(nproc)}"
# The limit it is measured against comes from Debian; install what is missing, as the tunnel
# benchmark does.
need=()
command -v nginx >/dev/null || need+=(nginx-light)
command -v wrk >/dev/null || need+=(wrk)
if [ ${#need[@]} -gt 0 ]; then
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq >/dev/null &&
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "${need[@]}" >/dev/null
fi
for tool in wrk curl python3 nginx; do
  command -v "$tool" >/dev/null || { echo "cloudd_bench: $tool is needed" >&2; exit 1; }
done
[[ -x "$bin" ]] || { echo "cloudd_bench: $bin not built" >&2; exit 1; }

work="$(mktemp -d "${TMPDIR:-/tmp}/cloudd-bench.XXXXXX")"
chmod 755 "$work"  # nginx's workers read the saved answers
pid=""
nginx_pid=""
cleanup() {
  for p in "$pid" "$nginx_pid"; do
    if [[ -n "$p" ]]; then kill -TERM "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; fi
  done
  rm -rf "$work"
}
trap cleanup EXIT

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}
port="$(free_port)"
base="http://127.0.0.1:$port"
"$bin" --insecure-no-auth --listen "127.0.0.1:$port" --data "$work/data" --threads "$threads" \
  --io-threads "$io_threads" >"$work/service.log" 2>&1 &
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
  users="userNames=bench001"
  ((id <= 10)) && users+="&userNames=bench010"
  printf 'url = "%s/zelt/rds/app/config/uploadIcon?groupName=bench&appId=%s"\nrequest = "POST"\nheader = "Content-Type: %s"\ndata-binary = "@%s"\noutput = "/dev/null"\nnext\n' \
    "$base" "$id" "$type_icon" "$work/icon.form" >>"$work/seed2.cfg"
  printf 'url = "%s/zelt/rds/app/config/bindUser?groupName=bench&appName=app%04d&%s"\nrequest = "POST"\noutput = "/dev/null"\nnext\n' \
    "$base" "$id" "$users" >>"$work/seed2.cfg"
done
sed -i '$ d' "$work/seed2.cfg"
curl -s -K "$work/seed2.cfg"
type_dl="$(multipart file dl.rdp "$work/dl.rdp" "$work/dl.form")"
curl -s -o /dev/null -X POST -H "Content-Type: $type_dl" --data-binary "@$work/dl.form" \
  "$base/zelt/rds/app/config/upload?groupName=dl&appName=dl"

list10_path="/zelt/rds/app/config/getUserBindAppList?groupName=bench&userName=bench010"
list_path="/zelt/rds/app/config/getUserBindAppList?groupName=bench&userName=bench001"
dl_path="/zelt/rds/app/config/download?groupName=dl&appName=dl"
mkdir -p "$work/www"
curl -s "$base$list10_path" >"$work/www/list10.json"
curl -s "$base$list_path" >"$work/www/list.json"
curl -s "$base$dl_path" >"$work/www/dl.rdp"
count() { python3 -c 'import json,sys; print(len(json.load(open(sys.argv[1]))["data"]))' "$1"; }
[[ "$(count "$work/www/list.json")" == "$apps" ]] || { echo "cloudd_bench: seeding failed" >&2; exit 1; }
[[ "$(count "$work/www/list10.json")" == 10 ]] || { echo "cloudd_bench: seeding failed" >&2; exit 1; }
[[ "$(curl -s -H 'Range: bytes=0-' "$base$dl_path" | wc -c)" == 2048 ]] ||
  { echo "cloudd_bench: bad download" >&2; exit 1; }

nginx_port="$(free_port)"
cat >"$work/nginx.conf" <<EOF
worker_processes $io_threads;
daemon off;
pid $work/nginx.pid;
error_log $work/nginx.err;
events { worker_connections 4096; }
http {
  access_log $work/nginx.access combined buffer=64k flush=1s;
  server {
    listen 127.0.0.1:$nginx_port;
    root $work/www;
    location = /list10 { default_type "application/json; charset=utf-8"; try_files /list10.json =404; }
    location = /list { default_type "application/json; charset=utf-8"; try_files /list.json =404; }
    location = /dl { default_type application/octet-stream; try_files /dl.rdp =404; }
  }
}
EOF
nginx -c "$work/nginx.conf" -p "$work" &
nginx_pid=$!
nginx_base="http://127.0.0.1:$nginx_port"
for _ in $(seq 100); do curl -s -o /dev/null "$nginx_base/dl" && break; sleep 0.05; done
cmp -s <(curl -s -H 'Range: bytes=0-' "$nginx_base/dl") "$work/www/dl.rdp" ||
  { echo "cloudd_bench: nginx does not serve the saved answers" >&2; exit 1; }

rps() {  # url connections [header]
  local args=(-t 2 -c "$2" -d "${duration}s")
  [[ -n "${3:-}" ]] && args+=(-H "$3")
  local out
  out="$(wrk "${args[@]}" "$1")"
  if grep -qE 'Non-2xx|Socket errors' <<<"$out"; then
    echo "cloudd_bench: errors on $1: $(grep -E 'Non-2xx|Socket errors' <<<"$out")" >&2
  fi
  awk '/^Requests\/sec:/ {print $2}' <<<"$out"
}
median() { printf '%s\n' "$@" | sort -g | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }

case_row() {  # label cloudd-path nginx-path connections goal [header]
  local ours=() theirs=()
  for _ in $(seq "$rounds"); do
    ours+=("$(rps "$base$2" "$4" "${6:-}")")
    theirs+=("$(rps "$nginx_base$3" "$4" "${6:-}")")
  done
  local a b
  a="$(median "${ours[@]}")"
  b="$(median "${theirs[@]}")"
  printf '| %-34s | %5s | %12.0f | %12.0f | %6.2f | %5s |\n' "$1" "$4" "$a" "$b" \
    "$(python3 -c "print($a / $b)")" "$5"
}

echo "zelt-cloudd against nginx on the same saved answers: $apps-application list $(wc -c <"$work/www/list.json") bytes,"
echo "10-application list $(wc -c <"$work/www/list10.json") bytes, 2048-byte download; wrk ${duration}s x $rounds rounds, median;"
echo "$io_threads event threads / nginx workers, $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg)"
printf '| %-34s | %5s | %12s | %12s | %6s | %5s |\n' "case" "conns" "cloudd req/s" "nginx req/s" "ratio" "goal"
printf '|%s|%s|%s|%s|%s|%s|\n' "------------------------------------" "-------" "--------------" "--------------" "--------" "-------"
for c in $connections; do
  case_row "getUserBindAppList, 10 apps" "$list10_path" /list10 "$c" 0.5
  case_row "getUserBindAppList, $apps apps" "$list_path" /list "$c" 0.5
  case_row "download 2 KB, Range: bytes=0-" "$dl_path" /dl "$c" 0.7 "Range: bytes=0-"
done
