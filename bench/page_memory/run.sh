#!/usr/bin/env bash
# The growth of the page's process (WebKit's web process of the test build in the real window)
# while a 30-minute recording is uploaded as an automatic cloud job and while the speakers of a
# 60-minute meeting are separated; goal at most 20 MB each. Runs under its own test environment
# (display, bus, PulseAudio) against the fake cloud service on the test build's addresses. The
# separation needs a web view that reports a connection: run inside a private network namespace
# with a default route (see docs/DESIGN.md). $1: the build folder.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../support/window-env.sh"
window_bench_env page_memory "${1:-build}"
exec "$source/tests/harness/with-test-env.sh" node "$here/page_memory.mjs"
