#!/usr/bin/env bash
# `vokt --mcp` start-up beside a program that links only SQLite, ICU and libcurl. $1: the build folder.
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
bin="$build/bench/mcp_startup"
if [[ ! -x $bin/vokt_mcp_startup_bench || ! -x $build/vokt ]]; then
  echo "mcp_startup: not built (needs the vokt executable)"; exit 0
fi
exec "$bin/vokt_mcp_startup_bench" "$build/vokt" "$bin/vokt_mcp_startup_floor" "${RUNS:-20}"
