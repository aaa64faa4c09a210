#!/usr/bin/env bash
# Stop to done of a streamed meeting with minutes, separation and naming against fixed cloud
# delays, and the heap growth of an automatic upload and a refused separation, in Node with the
# page's own modules. $1: the build folder.
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
source=$(cd "$here/../.." && pwd)
out="$build/bench/after_stop"
if [[ ! -d $source/web/node_modules ]]; then
  echo "after_stop: web/node_modules missing (make deps)"; exit 0
fi
(cd "$source/web" && VOKT_BENCH_SCENARIO="$here/scenario.ts" npx vite build --config "$here/../support/scenario.vite.config.mjs" --outDir "$out")
line=$(node "$out/scenario.mjs" | tail -1)
node -e '
const r = JSON.parse(process.argv[1]);
console.log(`after_stop stop-to-done ${r.ms.toFixed(0)} ms (goal <= ${r.goalMs} ms), library row complete: ${r.done}`);
console.log(`after_stop heap growth during upload and separation ${r.growthMb.toFixed(1)} MB (goal <= 20 MB)`);
process.exit(r.done && r.ms <= r.goalMs && r.growthMb <= 20 ? 0 : 1);
' "$line"
