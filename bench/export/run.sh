#!/usr/bin/env bash
# Export rendering: PDF and Word of 1- and 3-hour meetings and of 50 one-hour meetings combined
# (and as a zip of PDFs), best time and peak memory each. $1: the build folder.
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
out="$build/bench/export"
if [[ ! -d $here/../../web/node_modules ]]; then
  echo "export: web/node_modules missing (make deps)"; exit 0
fi
(cd "$here/../../web" && npx vite build --config "$here/vite.config.mjs" --outDir "$out")
TZ=Europe/Stockholm node "$here/report.mjs" "$out/scenario.mjs" "${RUNS:-3}"
