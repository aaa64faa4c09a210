#!/usr/bin/env bash
# Recording in the real window (the test build under WebKit's WebDriver, each run under its own
# test environment with PulseAudio): in local mode the time from the end of a sentence to its text
# on screen, per segment; in cloud "structured" mode how late a 50 ms probe timer on the page
# fires while chunks, live frames and levels run. $1: the build folder; MINUTES: the length of
# each recording (default 2 for the local one and 10 for the cloud one).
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
for tool in pulseaudio paplay espeak-ng sox; do command -v $tool >/dev/null || missing+=" $tool"; done
if [[ -n $missing ]]; then
  echo "window_recording: not run (missing:$missing)"; exit 0
fi
export VOKT_TEST_BUILD=$app VOKT_WEBKIT_DRIVER=$driver VOKT_SOURCE_DIR=$source
export VOKT_ARTEFACT_DIR="$build/bench/window_recording"
status=0
"$source/tests/harness/with-test-env.sh" node "$here/local_latency.mjs" || status=1
"$source/tests/harness/with-test-env.sh" node "$here/smoothness.mjs" || status=1
exit $status
