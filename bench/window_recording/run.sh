#!/usr/bin/env bash
# Recording in the real window (the test build under WebKit's WebDriver, each run under its own
# test environment with PulseAudio): in local mode the time from the end of a sentence to its text
# on screen, per segment; in cloud "structured" mode how late a 50 ms probe timer on the page
# fires while chunks, live frames and levels run. $1: the build folder; MINUTES: the length of
# each recording (default 2 for the local one and 10 for the cloud one).
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../support/window-env.sh"
window_bench_env window_recording "${1:-build}" pulseaudio paplay espeak-ng sox
status=0
"$source/tests/harness/with-test-env.sh" node "$here/local_latency.mjs" || status=1
"$source/tests/harness/with-test-env.sh" node "$here/smoothness.mjs" || status=1
exit $status
