#!/usr/bin/env bash
# Web stores at start and the live transcript's growth, in chromium. $1 (the build folder) is unused.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
if [[ ! -x /usr/bin/chromium || ! -d $here/../../web/node_modules || ! -d $here/../../tests/web/node_modules ]]; then
  echo "web_stores: needs chromium and the npm folders (make deps)"; exit 0
fi
node "$here/bench.mjs"
