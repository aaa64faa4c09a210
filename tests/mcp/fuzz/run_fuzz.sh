#!/usr/bin/env bash
# Builds the MCP text and store fuzzer with clang++ (libFuzzer, AddressSanitizer, UBSan) and runs
# it for a bounded time. Any crash, leak, sanitizer report or time-out fails.
# Usage: run_fuzz.sh SOURCE_DIR WORK_DIR [SECONDS]
# Exit 77 (skipped) only when clang++ is not installed.
set -euo pipefail

src=${1:?source dir}
work=${2:?work dir}
seconds=${3:-20}
here="$(cd "$(dirname "$0")" && pwd)"

cxx=""
for candidate in clang++ clang++-14; do
  if command -v "$candidate" >/dev/null 2>&1; then cxx=$candidate; break; fi
done
if [[ -z $cxx ]]; then
  echo "SKIP: clang++ is not installed; the libFuzzer target needs it (apt-get install clang libclang-rt-14-dev)"
  exit 77
fi

mkdir -p "$work/corpus" "$work/artifacts"
binary="$work/fuzz_mcp_store"
sources=(
  "$here/fuzz_mcp_store.cpp"
  "$src/src/mcp/text.cpp"
  "$src/src/mcp/store.cpp"
  "$src/src/mcp/search.cpp"
  "$src/src/mcp/query_matcher.cpp"
  "$src/src/mcp/args.cpp"
  "$src/src/mcp/tools.cpp"
  "$src/src/lib/logging/log_line.cpp"
  "$src/src/lib/logging/log_text.cpp"
  "$src/src/lib/logging/file_logging.cpp"
)
rebuild=1
if [[ -x $binary ]]; then
  rebuild=0
  for f in "${sources[@]}" "$src"/src/mcp/*.h "$src"/src/lib/core/*.h "$here/../fixture.h"; do
    [[ $f -nt $binary ]] && rebuild=1
  done
fi
if (( rebuild )); then
  echo "building $binary with $cxx"
  flags=(-std=c++20 -O1 -g -fno-omit-frame-pointer -fsanitize=fuzzer-no-link,address,undefined
         -fno-sanitize-recover=undefined -I "$src/src" $(pkg-config --cflags sqlite3 icu-uc))
  # One compiler per source, side by side: the sanitized store takes long to compile alone.
  objects=()
  pids=()
  for f in "${sources[@]}"; do
    object="$work/$(basename "${f%.cpp}").o"
    objects+=("$object")
    "$cxx" "${flags[@]}" -c "$f" -o "$object" & pids+=($!)
  done
  for pid in "${pids[@]}"; do wait "$pid"; done
  "$cxx" -fsanitize=fuzzer,address,undefined "${objects[@]}" $(pkg-config --libs sqlite3 icu-uc) -lfmt -lpthread \
    -o "$binary.new"
  mv "$binary.new" "$binary"
fi

# The seeds are copied so that the source tree is never written to.
cp -n "$here"/corpus/* "$work/corpus/" 2>/dev/null || true
export TZ=UTC
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
"$binary" "$work/corpus" \
  -dict="$here/keys.dict" \
  -max_total_time="$seconds" \
  -timeout=10 \
  -rss_limit_mb=2048 \
  -max_len=4096 \
  -print_final_stats=1 \
  -artifact_prefix="$work/artifacts/"
echo "fuzz_mcp_store: no findings in ${seconds}s"
