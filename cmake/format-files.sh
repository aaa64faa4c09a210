#!/usr/bin/env bash
# Prints, NUL-separated and relative to the source root, every C++ source and header that the
# house format (.clang-format) covers: the tracked ones, less installed packages and anything
# generated or brought in from elsewhere.
#   cmake/format-files.sh [SOURCE_ROOT]
set -euo pipefail
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
cd "$root"

exclude=(':(exclude,glob)**/node_modules/**' ':(exclude,glob)**/third_party/**' ':(exclude,glob)**/generated/**'
         ':(exclude,glob)**/*.generated.*')
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  git ls-files -z -- '*.cpp' '*.h' "${exclude[@]}"
else
  # A copy without git history: the same folders, found on disk.
  folders=()
  for folder in src tests tools bench; do [[ -d $folder ]] && folders+=("$folder"); done
  [[ ${#folders[@]} -gt 0 ]] || exit 0
  find "${folders[@]}" \( -name node_modules -o -name third_party -o -name generated \) -prune -o \
       -type f \( -name '*.cpp' -o -name '*.h' \) ! -name '*.generated.*' -print0
fi
