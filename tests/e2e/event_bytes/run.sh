#!/usr/bin/env bash
# The binary event payloads through a real WebKitGTK window, byte for byte: builds the page,
# then runs the check program. $1: the program, $2: a folder for the page. Exit 77 without a
# display (run under tests/harness/with-test-env.sh).
set -euo pipefail
program=$1
out=$2
here=$(cd "$(dirname "$0")" && pwd)
if [[ -z ${DISPLAY:-} ]]; then
  echo "SKIP: needs the test display: run under tests/harness/with-test-env.sh"; exit 77
fi
mkdir -p "$out"
page=$(node "$here/bundle.mjs" "$out")
exec "$program" "$page"
