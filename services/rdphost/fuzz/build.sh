#!/bin/sh
# Builds and runs the libFuzzer target of zelt-rdphost's readers for SECONDS.
#   services/rdphost/fuzz/build.sh [SECONDS]   (default 60; the corpus stays in build-fuzz/)
# The starting corpus holds the orders real clients send at the start of a RemoteApp session.
set -eu
root=$(cd "$(dirname "$0")/../../.." && pwd)
out=${ZELT_FUZZ_DIR:-$root/build-fuzz}
seconds=${1:-60}
corpus="$out/rail_corpus"
mkdir -p "$corpus"
flags="-std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined"
units="$root/services/rdphost/rail_pdu.cc $root/services/rdphost/window_orders.cc
  $root/services/rdphost/exec_text.cc $root/platform/desktop_entry.cc $root/platform/codepage.cc
  $root/platform/shell_link.cc"
# shellcheck disable=SC2086
clang++ $flags -I"$root" "$root/services/rdphost/fuzz/rail_fuzzer.cc" $units -o "$out/rail_fuzzer"
# Seeds: a slice size byte, then handshake, client status and an exec order of "||app".
printf '\007\005\000\010\000\260\035\000\000\013\000\010\000\000\000\000\000' >"$corpus/start"
printf '\003\001\000\030\000\010\000\012\000\000\000\000\000|\000|\000a\000p\000p\000' \
  >"$corpus/exec"
printf '[Desktop Entry]\nType=Application\nName=A\nExec=/bin/a "x y" %%U\n' >"$corpus/entry"
"$out/rail_fuzzer" -max_total_time="$seconds" -max_len=16384 -rss_limit_mb=1024 \
  -print_final_stats=1 "$corpus"
