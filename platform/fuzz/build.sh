#!/bin/sh
# Builds and runs the libFuzzer targets of the shortcut and icon readers, each for SECONDS.
#   platform/fuzz/build.sh [SECONDS]   (default 60; corpora stay in build-fuzz/)
# The starting corpus comes from the test writers: shortcuts, application entries, .ico files
# of every depth and a PE file built with the mingw-w64 resource compiler.
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
out=${ZELT_FUZZ_DIR:-$root/build-fuzz}
seconds=${1:-60}
mkdir -p "$out/shortcut_corpus" "$out/icon_corpus" "$out/seed_work"
flags="-std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined"
parsers="$root/platform/shell_link.cc $root/platform/desktop_entry.cc $root/platform/codepage.cc"
icons="$root/platform/icon_reader.cc $root/platform/png_writer.cc"

clang++ -std=c++20 -O1 -I"$root" "$root/platform/fuzz/make_seeds.cc" "$root/tests/support/test_env.cc" \
  $icons "$root/platform/codepage.cc" -lpng -o "$out/make_seeds"
"$out/make_seeds" "$out/shortcut_corpus" "$out/icon_corpus" "$out/seed_work"

clang++ $flags -I"$root" "$root/platform/fuzz/shortcut_fuzzer.cc" $parsers -o "$out/shortcut_fuzzer"
clang++ $flags -I"$root" "$root/platform/fuzz/icon_fuzzer.cc" $icons -lpng -o "$out/icon_fuzzer"

"$out/shortcut_fuzzer" -max_total_time="$seconds" -max_len=4096 -rss_limit_mb=1024 \
  -print_final_stats=1 "$out/shortcut_corpus"
"$out/icon_fuzzer" -max_total_time="$seconds" -max_len=65536 -rss_limit_mb=1024 \
  -print_final_stats=1 "$out/icon_corpus"
