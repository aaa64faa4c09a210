#!/usr/bin/env bash
# Runs every benchmark folder's run.sh with the build folder; each prints its own figures. One
# that fails does not stop the others: the failures are listed at the end, and the exit is
# non-zero when there was one.
set -uo pipefail
build=$(cd "${1:-build}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
failed=()
for script in "$here"/*/run.sh; do
  [[ -e $script ]] || continue
  name=$(basename "$(dirname "$script")")
  echo "== $name"
  bash "$script" "$build"
  code=$?
  if ((code != 0)); then
    echo "== $name failed (exit $code)"
    failed+=("$name")
  fi
done
if ((${#failed[@]} > 0)); then
  echo "benchmarks that failed: ${failed[*]}"
  exit 1
fi
echo "every benchmark ran"
