#!/usr/bin/env bash
# Runs `npm ci` in every folder with a package-lock.json whose node_modules is missing or older
# than its lock file.
set -euo pipefail
cd "$(dirname "$0")/.."
while IFS= read -r lock; do
  dir=$(dirname "$lock")
  stamp="$dir/node_modules/.package-lock.json"
  if [[ ! -e $stamp || $lock -nt $stamp ]]; then
    echo "npm ci in $dir"
    (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error)
  fi
done < <(git ls-files --cached --others --exclude-standard '*package-lock.json' 2>/dev/null || find . -name package-lock.json -not -path '*/node_modules/*')
