#!/usr/bin/env bash
# Export rendering: PDF and Word of 1- and 3-hour meetings and of 50 one-hour meetings combined
# (and as a zip of PDFs), best time and peak memory each, in Node; then the first and the later
# exports of a 3-hour meeting in the real window's engine (the test build under WebKit's
# WebDriver, the renderer in its worker). $1: the build folder; RUNS: rounds of each.
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
source=$(cd "$here/../.." && pwd)
out="$build/bench/export"
if [[ ! -d $source/web/node_modules ]]; then
  echo "export: web/node_modules missing (make deps)"; exit 0
fi
(cd "$source/web" && VOKT_BENCH_SCENARIO="$here/scenario.ts" npx vite build --config "$here/../support/scenario.vite.config.mjs" --outDir "$out")
TZ=Europe/Stockholm node "$here/report.mjs" "$out/scenario.mjs" "${RUNS:-3}"

app="$build/tests/e2e/vokt_test_build"
driver=$(command -v WebKitWebDriver || true)
if [[ ! -x $app || -z $driver || ! -d $source/tests/e2e/webdriver/node_modules ]]; then
  echo "export window: not run (needs vokt_test_build, WebKitWebDriver and tests/e2e/webdriver/node_modules)"; exit 0
fi
VOKT_TEST_BUILD=$app VOKT_WEBKIT_DRIVER=$driver VOKT_SOURCE_DIR=$source node "$here/window_export.mjs" "${RUNS:-3}"
