#!/usr/bin/env bash
# Fails when any C++ file is not in the house format (.clang-format), naming each such file.
# cmake/format-apply.sh puts them right.
#   cmake/format-check.sh [SOURCE_ROOT]
set -euo pipefail
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
clang_format=${CLANG_FORMAT:-clang-format}
cd "$root"

if ! command -v "$clang_format" >/dev/null; then
  echo "format check: $clang_format not found (Debian package clang-format)" >&2
  exit 1
fi

files=()
while IFS= read -r -d '' file; do files+=("$file"); done < <(cmake/format-files.sh "$root")
if [[ ${#files[@]} -eq 0 ]]; then
  echo "format check: no C++ files found below $root" >&2
  exit 1
fi

# One clang-format per file, a few at a time; each file that would change is named.
unformatted=$(printf '%s\0' "${files[@]}" |
  CLANG_FORMAT=$clang_format xargs -0 -n 1 -P 4 sh -c \
    '"$CLANG_FORMAT" --style=file --dry-run -Werror "$1" >/dev/null 2>&1 || printf "%s\n" "$1"' sh |
  sort)

"$clang_format" --version | head -n 1
if [[ -n $unformatted ]]; then
  count=$(printf '%s\n' "$unformatted" | wc -l)
  echo "format check: $count of ${#files[@]} files differ from .clang-format:"
  while IFS= read -r file; do echo "  $file"; done <<<"$unformatted"
  first=$(printf '%s\n' "$unformatted" | head -n 1)
  echo "first differences in $first:"
  "$clang_format" --style=file --dry-run "$first" 2>&1 | head -n 20
  echo "cmake/format-apply.sh formats them all."
  exit 1
fi
echo "format check: all ${#files[@]} files in the house format"
