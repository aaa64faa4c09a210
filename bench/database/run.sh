#!/usr/bin/env bash
# Listing the whole library (get_recordings): 10,000 recordings with 200 segments each.
set -euo pipefail
build=${1:?build folder}
exe=$(find "$build" -name bench_database_list_recordings -type f -perm -u+x | head -n1)
if [[ -z $exe ]]; then
  echo "bench_database_list_recordings not built" >&2
  exit 1
fi
"$exe"
