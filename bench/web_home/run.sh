#!/usr/bin/env bash
# The home view over a meeting of 5,000 segments, in chromium. $1 (the build folder) is unused.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
if [[ ! -x /usr/bin/chromium || ! -d $here/../../web/node_modules || ! -d $here/../../tests/web/node_modules ]]; then
  echo "web_home: needs chromium and the npm folders (make deps)"; exit 0
fi
if [[ ! -f $here/../../web/dist/index.html ]]; then npm --prefix "$here/../../web" run build >/dev/null; fi
node "$here/bench.mjs"
