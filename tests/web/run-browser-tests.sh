#!/usr/bin/env bash
# Runs the browser tests of one file or folder of tests/web (all of them without one) against
# web/dist, building the interface first when there is no build or a source of the interface is
# newer than it; with --build-only it builds and runs nothing (the test run's web_browser_dist,
# which the entries, run side by side, wait for).
set -euo pipefail
npm=$1
root=$2
folder=${3:-}  # a folder, or a file below tests/web
web=$root/web
stamp=$web/dist/index.html
if [[ ! -f $stamp ]] || [[ -n $(find "$web" \( -name node_modules -o -name dist \) -prune -o -type f -newer "$stamp" -print -quit) ]]; then
  "$npm" --prefix "$web" run build
fi
[[ $folder == --build-only ]] && exit 0
# The browser the tests drive (tests/web/browser/chromium.ts).
if [[ ! -x /usr/bin/chromium ]]; then
  exec "$root/tests/harness/missing-prerequisite.sh" chromium "the browser tests (apt-get install chromium)"
fi
cd "$root/tests/web"
# vitest itself rather than through `npm test`: npm's own start cost each of the many entries
# one to four seconds on a loaded machine (at a load of 45, 6.1 s from start to vitest's clock and back
# against 2.4 s without it), for nothing.
vitest=node_modules/.bin/vitest
if [[ -f $folder ]]; then exec "$vitest" run "$PWD/$folder"; fi
exec "$vitest" run ${folder:+--dir "$folder"}
