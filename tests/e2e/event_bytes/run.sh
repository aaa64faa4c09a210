#!/usr/bin/env bash
# The binary event payloads through a real WebKitGTK window, byte for byte: builds the page,
# then runs the check program. $1: the program, $2: a folder for the page. Without a display it
# is skipped (run under tests/harness/with-test-env.sh; under CI=true that fails).
set -euo pipefail
program=$1
out=$2
here=$(cd "$(dirname "$0")" && pwd)
if [[ -z ${DISPLAY:-} ]]; then
  exec "$here/../../harness/missing-prerequisite.sh" "a display" \
    "the event payload window (run it under tests/harness/with-test-env.sh)"
fi
mkdir -p "$out"
page=$(node "$here/bundle.mjs" "$out")
exec "$program" "$page"
