#!/usr/bin/env bash
# Start-up of the windowed program (exec to the page's load event) and its idle resident memory
# under the test display, against a bare WebKitGTK window that loads the same built interface
# from disk, started in turn in the same run. $1: the build folder.
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
bin="$build/bench/startup"
if [[ ! -x $bin/vokt_startup_bench || ! -x $bin/vokt_startup_bench_app || ! -x $bin/vokt_startup_floor ]]; then
  echo "startup: not built (needs vokt_app)"; exit 0
fi
env="$here/../../tests/harness/with-test-env.sh"
VOKT_BENCH_PAGE="file://$build/web/dist/index.html" \
  "$env" "$bin/vokt_startup_bench" "$bin/vokt_startup_bench_app" "$bin/vokt_startup_floor" "${RUNS:-5}"
