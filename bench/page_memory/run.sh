#!/usr/bin/env bash
# The growth of the page's process (WebKit's web process of the test build in the real window)
# while a 30-minute recording is uploaded as an automatic cloud job and while the speakers of a
# 60-minute meeting are separated; goal at most 20 MB each. Runs under its own test environment
# (display, bus, PulseAudio) against the fake cloud service on the test build's addresses. The
# separation needs a web view that reports a connection: run inside a private network namespace
# with a default route (see docs/DESIGN.md). $1: the build folder.
set -uo pipefail
build=$(cd "${1:-build}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
source=$(cd "$here/../.." && pwd)
app="$build/tests/e2e/vokt_test_build"
driver=$(command -v WebKitWebDriver || true)
missing=""
[[ -x $app ]] || missing+=" vokt_test_build"
[[ -n $driver ]] || missing+=" WebKitWebDriver"
[[ -d $source/tests/e2e/webdriver/node_modules ]] || missing+=" tests/e2e/webdriver/node_modules"
if [[ -n $missing ]]; then
  echo "page_memory: not run (missing:$missing)"; exit 0
fi
export VOKT_TEST_BUILD=$app VOKT_WEBKIT_DRIVER=$driver VOKT_SOURCE_DIR=$source
export VOKT_ARTEFACT_DIR="$build/bench/page_memory"
exec "$source/tests/harness/with-test-env.sh" node "$here/page_memory.mjs"
