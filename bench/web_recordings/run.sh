#!/usr/bin/env bash
# The library page over 1,000 meetings in the real window, on two roads side by side: the test
# build started as a user starts it (no WebDriver: the painting users without a GPU get) and the
# test build under WebKit's WebDriver: from the click on "Inspelningar" to the painted list, and
# the frames while the list scrolls, by itself and under the real mouse wheel. $1: the build
# folder; RUNS: how many runs (default 5).
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../support/window-env.sh"
window_bench_env web_recordings "${1:-build}" Xvfb openbox xdotool
exec node "$here/bench.mjs"
