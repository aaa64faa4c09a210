#!/usr/bin/env bash
# Exec -> interface shown for a first start (fresh home) and a warm start (same home), of the
# program (the test build, a good configuration answer from a local service on its cloud port)
# and of a bare WebKitGTK window measured the same way, interleaved in one run under the test
# display. $1: the build folder; RUNS: how many of each (default 5); VOKT_BENCH_KEEP keeps the
# homes.
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
app="$build/tests/e2e/vokt_test_build"
floor="$build/bench/window_start/vokt_bare_window"
if [[ ! -x $app || ! -x $floor ]]; then
  echo "window_start: not built (needs vokt_test_build and vokt_bare_window)"; exit 0
fi
exec "$here/../../tests/harness/with-test-env.sh" node "$here/window_start.mjs" "$app" "$floor" "${RUNS:-5}"
