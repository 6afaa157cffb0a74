#!/bin/bash
# Tunnel benchmark: one table of throughput (one stream, and 64 streams at once), 1-byte round
# trip and connect-to-first-byte time for a plain loopback connection, the engine's relay and
# direct paths, socat chains with the same number of relaying processes, and ssh -L; plus the
# memory of zelt-tunneld holding idle relayed streams. Everything runs on 127.0.0.1. The engine
# gives its loopback hops an unpaced congestion control; "loopback, unpaced" is the plain
# connection with the same choice, "loopback" the system's default.
#   bench/tunnel_bench.sh            (ZELT_BUILD_DIR=build, BYTES=1 GiB, IDLE=1000)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${ZELT_BUILD_DIR:-$root/build}
bin=$build/bin
bytes=${BYTES:-1073741824}
pings=${PINGS:-5000}
firsts=${FIRSTS:-200}
idle=${IDLE:-1000}

probe=$build/bench/tunnel_probe
for tool in "$bin/zelt-tunneld" "$bin/zelt-node" "$probe"; do
  [ -x "$tool" ] || { echo "build $tool first (cmake --build $build --target zelt-tunneld zelt-node tunnel_probe)"; exit 1; }
done
need=()
command -v socat >/dev/null || need+=(socat)
[ -x /usr/sbin/sshd ] || need+=(openssh-server)
command -v ssh >/dev/null || need+=(openssh-client)
if [ ${#need[@]} -gt 0 ]; then
  apt-get update -qq >/dev/null && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${need[@]}" >/dev/null
fi

work=$(mktemp -d /tmp/zelt-tunnel-bench.XXXXXX)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

used_ports=" "
newport() { # newport NAME: a free loopback port not handed out before in this run
  local p
  while :; do
    p=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
    case "$used_ports" in *" $p "*) ;; *) used_ports+="$p "; printf -v "$1" '%s' "$p"; return ;; esac
  done
}
wait_port() { for _ in $(seq 200); do (exec 3<>/dev/tcp/127.0.0.1/$1) 2>/dev/null && return 0; sleep 0.05; done; echo "port $1 never opened"; exit 1; }
wait_text() { for _ in $(seq 300); do grep -q "$2" "$1" 2>/dev/null && return 0; sleep 0.05; done; echo "no '$2' in $1"; cat "$1"; exit 1; }
bg() { "$@" & pids+=($!); }

# The target: echo and sink server, on a port it picks.
bg "$probe" serve >"$work/serve.out"
wait_text "$work/serve.out" "serving "
srv=$(awk '{print $2}' "$work/serve.out"); used_ports+="$srv "

# The tunnel service and three nodes: b serves, a goes through the relay, d takes direct routes.
for u in a b d; do echo "bench-pass-$u" | "$bin/zelt-tunneld" account add --data "$work/data" --group bench --user "$u" >/dev/null; done
bg "$bin/zelt-tunneld" --listen "127.0.0.1:0" --data "$work/data" >"$work/svc.out" 2>"$work/svc.log"
svc_pid=$!
wait_text "$work/svc.out" "listening on 127.0.0.1:"
svc=$(sed -n 's/^listening on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$work/svc.out"); used_ports+="$svc "
cfg() { # id pass direct client_only
  printf '(AccountPass){\n\t(User){%s}\n\t(Pass){%s}\n}\n(Base){\n\t(SvrAddr){127.0.0.1:%s}\n\t(Direct){%s}\n\t(LogLevel){0}\n}\n(ClientOnly){%s}\n(ForwardSpeed){0}\n' "$1" "$2" "$svc" "$3" "$4"
}
cfg _DEV_b@bench bench-pass-b 1 0 >"$work/b.cfg"
cfg _DEV_a@bench bench-pass-a 0 1 >"$work/a.cfg"
cfg _DEV_d@bench bench-pass-d 1 1 >"$work/d.cfg"
bg "$bin/zelt-node" --config "$work/b.cfg" >"$work/b.out" 2>&1
wait_text "$work/b.out" 'event 2 {"errcode":0}'
newport relay; newport direct
bg "$bin/zelt-node" --config "$work/a.cfg" --forward _DEV_b@bench "127.0.0.1:$srv" "127.0.0.1:$relay" >"$work/a.out" 2>&1
bg "$bin/zelt-node" --config "$work/d.cfg" --forward _DEV_b@bench "127.0.0.1:$srv" "127.0.0.1:$direct" >"$work/d.out" 2>&1
wait_text "$work/a.out" "peer _DEV_b@bench type 16"
wait_text "$work/d.out" "peer _DEV_b@bench type 12"

# socat chains (256 KiB buffers, like the engine): three relaying processes like the engine's
# relay path, two like its direct path.
newport s3a; newport s3b; newport s3c
bg socat -b 262144 -t 30 TCP-LISTEN:$s3a,bind=127.0.0.1,reuseaddr,fork,backlog=1024 TCP:127.0.0.1:$s3b
bg socat -b 262144 -t 30 TCP-LISTEN:$s3b,bind=127.0.0.1,reuseaddr,fork,backlog=1024 TCP:127.0.0.1:$s3c
bg socat -b 262144 -t 30 TCP-LISTEN:$s3c,bind=127.0.0.1,reuseaddr,fork,backlog=1024 TCP:127.0.0.1:$srv
newport s2a; newport s2b
bg socat -b 262144 -t 30 TCP-LISTEN:$s2a,bind=127.0.0.1,reuseaddr,fork,backlog=1024 TCP:127.0.0.1:$s2b
bg socat -b 262144 -t 30 TCP-LISTEN:$s2b,bind=127.0.0.1,reuseaddr,fork,backlog=1024 TCP:127.0.0.1:$srv
for p in $s3a $s3b $s3c $s2a $s2b; do wait_port "$p"; done

# ssh -L through an sshd on a loopback port (two processes carry the bytes, like direct).
newport sshp; newport sshl
mkdir -p /run/sshd
ssh-keygen -q -t ed25519 -N '' -f "$work/host_key"
ssh-keygen -q -t ed25519 -N '' -f "$work/user_key"
cp "$work/user_key.pub" "$work/authorized_keys"
cat >"$work/sshd_config" <<CONF
Port $sshp
ListenAddress 127.0.0.1
HostKey $work/host_key
AuthorizedKeysFile $work/authorized_keys
PermitRootLogin yes
PasswordAuthentication no
KbdInteractiveAuthentication no
UsePAM no
StrictModes no
PidFile $work/sshd.pid
CONF
bg /usr/sbin/sshd -D -e -f "$work/sshd_config" 2>"$work/sshd.log"
wait_port "$sshp"
bg ssh -N -q -i "$work/user_key" -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null \
  -o ExitOnForwardFailure=yes -p "$sshp" -L "127.0.0.1:$sshl:127.0.0.1:$srv" "$(id -un)@127.0.0.1"
wait_port "$sshl"

# Best of $rounds runs each: the machine is shared, and the best run is the least disturbed one.
rounds=${ROUNDS:-3}
best() { # max|min command...
  local pick=$1 v out=""; shift
  for _ in $(seq "$rounds"); do
    v=$(timeout 600 "$@")
    if [ -z "$out" ] || { [ "$pick" = max ] && awk "BEGIN{exit !($v > $out)}"; } ||
       { [ "$pick" = min ] && awk "BEGIN{exit !($v < $out)}"; }; then out=$v; fi
  done
  echo "$out"
}
row() { # name hops port
  local tp tp64 rtt fb
  tp=$(best max "$probe" throughput "$3" "$bytes")
  tp64=$(best max "$probe" throughput "$3" "$bytes" 64)
  rtt=$(best min "$probe" pingpong "$3" "$pings")
  fb=$(best min "$probe" firstbyte "$3" "$firsts")
  printf '| %-22s | %4s | %10s | %12s | %10s | %14s |\n' "$1" "$2" "$tp" "$tp64" "$rtt" "$fb"
}
echo
echo "$bytes bytes in one stream and in 64 streams together; $pings 1-byte round trips;"
echo "$firsts connects (medians); best of $rounds runs; load average: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '| %-22s | %4s | %10s | %12s | %10s | %14s |\n' path hops "MB/s" "64 str. MB/s" "RTT us" \
  "connect->1st us"
printf '|%s|%s|%s|%s|%s|%s|\n' "------------------------" "------" "------------" "--------------" \
  "------------" "----------------"
row "loopback (the limit)" 0 "$srv"
ZELT_PROBE_UNPACED=1 row "loopback, unpaced" 0 "$srv"
row "engine relay" 3 "$relay"
row "socat chain" 3 "$s3a"
row "engine direct" 2 "$direct"
row "socat chain" 2 "$s2a"
row "ssh -L" 2 "$sshl"

# Memory of the service with idle relayed streams.
rss() { awk '/VmRSS/ {print $2}' "/proc/$1/status"; }
before=$(rss "$svc_pid")
"$probe" idle "$relay" "$idle" >"$work/idle.out" 2>&1 &
idle_pid=$!; pids+=($idle_pid)
wait_text "$work/idle.out" "ready $idle"
sleep 1
after=$(rss "$svc_pid")
echo
echo "zelt-tunneld VmRSS: ${before} KiB idle, ${after} KiB with $idle open idle relayed streams"
