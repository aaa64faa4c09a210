#!/usr/bin/env bash
# The library page over 1,000 meetings with cloud segments, in chromium. $1 (the build folder) is unused.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
if [[ ! -x /usr/bin/chromium || ! -d $here/../../web/node_modules || ! -d $here/../../tests/web/node_modules ]]; then
  echo "web_recordings: needs chromium and the npm folders (make deps)"; exit 0
fi
if [[ ! -f $here/../../web/dist/index.html ]]; then npm --prefix "$here/../../web" run build >/dev/null; fi
node "$here/bench.mjs"
