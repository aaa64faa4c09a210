#!/usr/bin/env bash
# Channel processor speed against libsoxr HQ. $1: the build folder.
set -euo pipefail
build=${1:-build}
exe="$build/bench/audio/bench_channel_processor"
if [[ ! -x $exe ]]; then
  echo "bench_channel_processor not built (needs vokt_audio and libsoxr-dev)"
  exit 1
fi
# One core: the figures are per core.
taskset -c 0 "$exe" 2>/dev/null | grep -v '^DEBUG:' || "$exe" | grep -v '^DEBUG:'
