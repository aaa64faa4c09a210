#!/usr/bin/env bash
# Builds the command-argument fuzzer with clang++ (libFuzzer, AddressSanitizer, UBSan) and runs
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
binary="$work/fuzz_command_args"
sources=(
  "$here/fuzz_command_args.cpp"
  "$src/src/lib/commands/command_args.cpp"
  "$src/src/database/records.cpp"
  "$src/src/database/json_writer.cpp"
)
rebuild=1
if [[ -x $binary ]]; then
  rebuild=0
  for f in "${sources[@]}" "$src"/src/lib/commands/*.h "$src"/src/database/records.h "$src"/src/database/json_writer.h; do
    [[ $f -nt $binary ]] && rebuild=1
  done
fi
if (( rebuild )); then
  echo "building $binary with $cxx"
  "$cxx" -std=c++20 -O1 -g -fno-omit-frame-pointer \
    -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
    -I "$src/src" "${sources[@]}" -lfmt -o "$binary.new"
  mv "$binary.new" "$binary"
fi

# The seeds are copied so that the source tree is never written to.
cp -n "$here"/corpus/* "$work/corpus/" 2>/dev/null || true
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
echo "fuzz_command_args: no findings in ${seconds}s"
