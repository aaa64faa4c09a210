#!/usr/bin/env bash
# A 15 s chunk event from the native side to the page's handler in a real window: the audio as
# base64 text (now) against a JSON list of numbers (before). $1: the build folder; EVENTS: how
# many of each (default 20). Goal: bytes take at most 1/4 of the list's time, and the web
# process grows by at most twice the WAV's size (960 kB) per event.
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
bench="$build/bench/chunk_event/vokt_chunk_event_bench"
if [[ ! -x $bench ]]; then
  echo "chunk_event: not built (needs vokt_chunk_event_bench)"; exit 0
fi
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
page=$(node "$here/../../tests/e2e/event_bytes/bundle.mjs" "$out" "$here/page.ts" --minify)
for form in list bytes; do
  "$here/../../tests/harness/with-test-env.sh" "$bench" "$form" "$page" "${EVENTS:-20}"
done
