#!/usr/bin/env bash
# scripts/demo refuses what it cannot run with, clearly and before it starts anything: a second
# run while one runs, a port that is already taken, no display and no Xvfb. Each case must end
# within seconds with status 1, its message, and no work folder or process left behind.
#   demo_bad_input.sh SOURCE_DIR BUILD_DIR
set -uo pipefail
src="$1"
build="$2"
tmp="$(mktemp -d)"
holder=
listener=
cleanup() {
  [ -n "$holder" ] && kill "$holder" 2>/dev/null
  [ -n "$listener" ] && kill "$listener" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT
failures=0

# expect NAME MESSAGE [VAR=VALUE...]: runs the demo (no build) in a fresh TMPDIR
expect() {
  local name=$1 message=$2
  shift 2
  local dir="$tmp/$name"
  mkdir -p "$dir"
  local started=$SECONDS out status
  out="$(env "$@" TMPDIR="$dir" ZELT_DEMO_NO_BUILD=1 ZELT_BUILD_DIR="$build" \
    "$BASH" "$src/scripts/demo" 2>&1)"
  status=$?
  local problems=()
  [ "$status" -eq 1 ] || problems+=("exit status $status, not 1")
  [[ "$out" == *"$message"* ]] || problems+=("no message \"$message\"")
  [ $((SECONDS - started)) -le 20 ] || problems+=("took $((SECONDS - started)) s")
  local left
  left="$(find "$dir" -mindepth 1 -maxdepth 1 ! -name 'zelt-demo-*.lock')"
  [ -z "$left" ] || problems+=("left behind: $left")
  if [ ${#problems[@]} -eq 0 ]; then
    echo "ok   $name"
  else
    echo "FAIL $name: ${problems[*]}"
    printf '%s\n' "$out" | sed 's/^/     | /'
    failures=$((failures + 1))
  fi
}

# 1. A second run while one runs: the first one holds the lock.
mkdir -p "$tmp/second"
(
  exec 9>>"$tmp/second/zelt-demo-$(id -u).lock"
  flock 9
  echo 424242 >"$tmp/second/zelt-demo-$(id -u).lock"
  sleep 60
) &
holder=$!
for _ in $(seq 100); do
  grep -q 424242 "$tmp/second/zelt-demo-$(id -u).lock" 2>/dev/null && break
  sleep 0.1
done
expect second "another demo run is in progress (process 424242)"
kill "$holder" 2>/dev/null
wait "$holder" 2>/dev/null
holder=

# 2. A port the user asked for is taken.
port="$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')"
python3 -c 'import socket,sys,time; s=socket.socket(); s.bind(("127.0.0.1",int(sys.argv[1]))); s.listen(); print("up", flush=True); time.sleep(60)' \
  "$port" >"$tmp/listener.out" &
listener=$!
for _ in $(seq 100); do
  grep -q up "$tmp/listener.out" 2>/dev/null && break
  sleep 0.1
done
expect port "port $port (ZELT_DEMO_CLOUD_PORT) is already in use" ZELT_DEMO_CLOUD_PORT="$port"
expect not-a-port "ZELT_DEMO_TUNNEL_PORT=70000 is not a port number" ZELT_DEMO_TUNNEL_PORT=70000

# 3. No display and no Xvfb: a PATH with only what the demo needs before it looks for Xvfb.
mkdir -p "$tmp/path"
for tool in dirname flock cat id xfreerdp; do
  found="$(command -v "$tool")" && ln -s "$found" "$tmp/path/$tool"
done
expect no-xvfb "Xvfb is missing" -u DISPLAY PATH="$tmp/path"

[ "$failures" -eq 0 ]
