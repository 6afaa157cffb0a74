#!/usr/bin/env bash
# scripts/demo as the README runs it, without the build and without a display: the walk-through
# ends with "demo: done", every step is there, the pictures of the programs are saved, and
# nothing of the run is left: no process it started, no account, no work folder.
#   demo_walkthrough.sh SOURCE_DIR BUILD_DIR
set -uo pipefail
src="$1"
build="$2"
tmp="$(mktemp -d)"
# Like /tmp, where the demo's folder normally is: the session of the demo's account must reach
# the launcher the demo puts in it.
chmod 711 "$tmp"
trap 'rm -rf "$tmp"' EXIT
fail=0
bad() {
  echo "FAIL: $*"
  fail=1
}

out="$(env -u DISPLAY TMPDIR="$tmp" ZELT_DEMO_NO_BUILD=1 ZELT_BUILD_DIR="$build" \
  bash "$src/scripts/demo" 2>&1)"
status=$?
[ "$status" -eq 0 ] || bad "exit status $status"
for step in "listening on 127.0.0.1:" "server: ready" "client: tunnel up: 127.0.0.1:" \
  "client: the application ended" "client: tunnel removed" "demo: done"; do
  [[ "$out" == *"$step"* ]] || bad "no \"$step\""
done
user="$(grep -o 'account zd[0-9a-f]* created' <<<"$out" | head -n 1 | cut -d' ' -f2)"
[ -n "$user" ] || bad "no account was made"
if [ -n "$user" ]; then
  [[ "$out" == *"connection from $user"* || "$out" == *"login successful for user $user"* ]] ||
    bad "the host saw no connection of $user"
  [[ "$out" == *"account $user removed"* ]] || bad "the account was not removed"
  ! getent passwd "$user" >/dev/null || bad "the account $user is still there"
  ! pgrep -u "$user" >/dev/null 2>&1 || bad "processes of $user are still running"
  ! getent group "zdrdp${user#zd}" >/dev/null || bad "the group zdrdp${user#zd} is still there"
  # With a real host the application itself must show in the session, not a failure notice.
  if [[ "$out" == *"login successful for user $user"* ]]; then
    [[ "$out" == *"screenshot of the application in $user's session"* ]] ||
      bad "the application did not show in the session"
  fi
fi
shots=()
[ -x "$build/bin/zelt-demo-client-gui" ] && shots+=(client-1-login client-2-tiles client-3-open)
[ -x "$build/bin/zelt-demo-server-gui" ] && shots+=(server-1-login server-2-users
  server-3-applications)
for shot in "${shots[@]}"; do
  [ -s "$build/demo/$shot.png" ] || bad "no picture $shot.png"
done
left="$(find "$tmp" -mindepth 1 -maxdepth 1 ! -name 'zelt-demo-*.lock')"
[ -z "$left" ] || bad "left behind: $left"
if pgrep -f -- "$tmp/zelt-demo\." >/dev/null; then
  bad "processes of the run are still there"
fi
[ "$fail" -eq 0 ] || printf '%s\n' "$out" | sed 's/^/   | /'
[ "$fail" -eq 0 ] && echo "walk-through OK"
exit "$fail"
