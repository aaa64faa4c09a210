#!/usr/bin/env bash
# Exec -> interface shown (good configuration answer from a local service on the test build's
# cloud port), against exec -> first paint of a bare WebKitGTK window, interleaved in one run
# under the test display. $1: the build folder; RUNS: how many of each (default 5).
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
app="$build/tests/e2e/vokt_test_build"
floor="$build/bench/startup/vokt_startup_floor"
if [[ ! -x $app || ! -x $floor ]]; then
  echo "window_start: not built (needs vokt_test_build and vokt_startup_floor)"; exit 0
fi
exec "$here/../../tests/harness/with-test-env.sh" node "$here/window_start.mjs" "$app" "$floor" "${RUNS:-5}"
