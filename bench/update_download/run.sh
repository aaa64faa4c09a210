#!/usr/bin/env bash
# Peak memory of the updater while it downloads and checks a 900 MiB release whose signature
# does not match, above its idle memory; goal at most 64 MB. $1: the build folder.
# VOKT_BENCH_ROUNDS changes the number of rounds, VOKT_BENCH_MIB the size of the release.
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
bin="$build/bench/update_download/bench_update_download"
if [[ ! -x $bin ]]; then echo "update_download: not built"; exit 0; fi
if ! command -v minisign >/dev/null; then echo "update_download: skipped, needs minisign (scripts/deps.txt)"; exit 0; fi
exec "$bin" "${VOKT_BENCH_MIB:-900}" "${VOKT_BENCH_ROUNDS:-3}"
