#!/usr/bin/env bash
# $1: the build folder.
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
bin="$build/bench/assets/vokt_assets_bench"
[[ -x $bin ]] || { echo "assets: not built"; exit 0; }
"$bin" "${RUNS:-15}"
