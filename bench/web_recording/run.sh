#!/usr/bin/env bash
# The page's own part of a cloud chunk, in node. $1 (the build folder) is unused.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
if [[ ! -d $here/../../web/node_modules ]]; then
  echo "web_recording: needs the npm folder (make deps)"; exit 0
fi
node "$here/bench.mjs"
