#!/bin/sh
# Builds and runs the libFuzzer target of what zelt-cloudd reads from clients: request heads,
# chunked and multipart bodies, queries, Range headers, JSON bodies and access tokens.
#   services/cloudd/fuzz/build.sh [SECONDS]   (default 60; the corpus stays in build-fuzz/cloudd-corpus)
set -eu
root=$(cd "$(dirname "$0")/../../.." && pwd)
out=${ZELT_FUZZ_DIR:-$root/build-fuzz}
seconds=${1:-60}
mkdir -p "$out/cloudd-corpus"
c="$root/services/cloudd"
clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$root" $(pkg-config --cflags jsoncpp) "$c/fuzz/request_fuzzer.cc" "$c/http_parser.cc" \
  "$c/multipart.cc" "$c/query.cc" "$c/json_answers.cc" "$c/store.cc" \
  "$root/services/token/access_token.cc" $(pkg-config --libs jsoncpp) -lcrypto \
  -o "$out/cloudd_request_fuzzer"
"$out/cloudd_request_fuzzer" -max_total_time="$seconds" -max_len=70000 -rss_limit_mb=1024 \
  -print_final_stats=1 "$out/cloudd-corpus"
