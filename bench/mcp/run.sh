#!/usr/bin/env bash
# vokt_search_meetings over 100 and 1,000 synthetic one-hour meetings beside a plain SQLite LIKE scan,
# and over queries of growing length. $1 is the build folder.
set -euo pipefail
build=${1:-build}
server=$build/src/mcp/vokt_mcp_main
[[ -x $build/vokt ]] && server=$build/vokt
exec "$build/bench/mcp/bench_mcp_search" "$server" ${SIZES:-100 1000}
