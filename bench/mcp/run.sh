#!/usr/bin/env bash
# vokt_search_meetings over 100 to 1,000 synthetic one-hour meetings: time of one call and the
# server's peak memory. $1 is the build folder.
set -euo pipefail
build=${1:-build}
server=$build/src/mcp/vokt_mcp_main
[[ -x $build/vokt ]] && server=$build/vokt
exec "$build/bench/mcp/bench_mcp_search" "$server" 100 250 500 1000
