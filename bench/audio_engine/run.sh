#!/usr/bin/env bash
# CPU time of the whole program as a system monitor counts it (every thread of the native
# process and of its web view's processes, from /proc), idle with the page open and the engine
# on, and recording both channels, against two parecords of the same sources, in interleaved
# rounds under the test environment. $1: the build folder; ROUNDS (default 3) and
# SECONDS_PER_SPAN (default 20).
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
app="$build/tests/e2e/vokt_test_build"
for tool in xdotool pactl parecord paplay sox import convert; do
  command -v "$tool" >/dev/null || { echo "audio_engine: not run (missing $tool)"; exit 0; }
done
if [[ ! -x $app ]]; then
  echo "audio_engine: not built (needs vokt_test_build)"; exit 0
fi
# The bare window of bench/window_start, when built, is the idle span's peer.
bare="$build/bench/window_start/vokt_bare_window"
[[ -x $bare ]] || bare=-
exec "$here/../../tests/harness/with-test-env.sh" node "$here/program_cpu.mjs" "$app" "$bare" "${ROUNDS:-3}" \
  "${SECONDS_PER_SPAN:-20}"
