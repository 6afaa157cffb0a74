#!/bin/sh
# Builds and runs the libFuzzer target of the frame, presence-list, log-text and configuration
# parsers and of the event texts' JSON limits.
#   engine/fuzz/build.sh [SECONDS]   (default 60; the corpus stays in build-fuzz/corpus)
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
out=${ZELT_FUZZ_DIR:-$root/build-fuzz}
seconds=${1:-60}
mkdir -p "$out/corpus"
clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$root" "$root/engine/fuzz/frame_fuzzer.cc" "$root/engine/protocol/frame.cc" \
  "$root/engine/protocol/config.cc" "$root/engine/protocol/presence.cc" \
  "$root/engine/protocol/log_text.cc" "$root/engine/protocol/event_text.cc" -o "$out/frame_fuzzer"
"$out/frame_fuzzer" -max_total_time="$seconds" -max_len=70000 -rss_limit_mb=1024 \
  -print_final_stats=1 "$out/corpus"
