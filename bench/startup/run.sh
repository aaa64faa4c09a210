#!/usr/bin/env bash
# Prints the windowed program's start-up time (exec to the page's load event) and its idle
# resident memory under the test display, then the same for a bare WebKitGTK window (the
# floor). $1: the build folder.
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
bin="$build/bench/startup"
if [[ ! -x $bin/vokt_startup_bench || ! -x $bin/vokt_startup_bench_app ]]; then
  echo "startup: not built (needs vokt_app)"; exit 0
fi
env="$here/../../tests/harness/with-test-env.sh"
echo "startup: the program"
"$env" "$bin/vokt_startup_bench" "$bin/vokt_startup_bench_app" "${RUNS:-5}"
if [[ -x $bin/vokt_startup_floor ]]; then
  echo "startup: bare WebKitGTK window (floor)"
  "$env" "$bin/vokt_startup_bench" "$bin/vokt_startup_floor" "${RUNS:-5}"
fi
