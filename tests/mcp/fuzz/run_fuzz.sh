#!/usr/bin/env bash
# The MCP text and store fuzzer. Usage: run_fuzz.sh SOURCE_DIR WORK_DIR [SECONDS]
set -euo pipefail
src=${1:?source dir}
work=${2:?work dir}
seconds=${3:-20}
here="$(cd "$(dirname "$0")" && pwd)"
name=fuzz_mcp_store
sources=(
  "$here/fuzz_mcp_store.cpp"
  "$src/src/mcp/text.cpp"
  "$src/src/mcp/store.cpp"
  "$src/src/mcp/search.cpp"
  "$src/src/mcp/segment_tally.cpp"
  "$src/src/mcp/query_matcher.cpp"
  "$src/src/mcp/args.cpp"
  "$src/src/mcp/tools.cpp"
  "$src/src/database/sqlite_connection.cpp"
  "$src/src/lib/logging/log_line.cpp"
  "$src/src/lib/logging/log_text.cpp"
  "$src/src/lib/logging/file_logging.cpp"
)
watched=("$src"/src/mcp/*.h "$src"/src/database/sqlite_connection.h "$src"/src/lib/core/*.h "$here/../fixture.h")
pkgs=(sqlite3 icu-uc)
export TZ=UTC
source "$src/tests/harness/libfuzzer.sh"
