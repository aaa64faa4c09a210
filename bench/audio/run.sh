#!/usr/bin/env bash
# Channel processor speed against libsoxr HQ. $1: the build folder; $2 (optional): seconds of
# input instead of one hour.
set -euo pipefail
build=${1:-build}
exe="$build/bench/audio/bench_channel_processor"
if [[ ! -x $exe ]]; then
  echo "bench_channel_processor not built (needs vokt_audio and libsoxr-dev)"
  exit 1
fi
args=()
[[ $# -ge 2 ]] && args+=("$2")
# Everything runs on one thread; pin it to one core so both sides get the same one.
if command -v taskset >/dev/null 2>&1; then
  taskset -c 0 "$exe" "${args[@]}" | grep -v '^DEBUG:'
else
  echo "(taskset not found: not pinned to one core)"
  "$exe" "${args[@]}" | grep -v '^DEBUG:'
fi
