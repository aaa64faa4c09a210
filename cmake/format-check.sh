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

# clang-format over a batch of files at a time, a few batches side by side; it names every line
# that would change as "FILE:LINE:COLUMN: error: …", from which each such file is named once. A
# failure that names no file (clang-format could not read one) fails the check with its output.
report=$(mktemp)
trap 'rm -f "$report"' EXIT
failed=0
printf '%s\0' "${files[@]}" |
  xargs -0 -n 25 -P 4 "$clang_format" --style=file --dry-run -Werror >/dev/null 2>"$report" || failed=1
unformatted=$(sed -nE 's/^(.+):[0-9]+:[0-9]+: (error|warning): .*/\1/p' "$report" | sort -u)
if ((failed)) && [[ -z $unformatted ]]; then
  echo "format check: $clang_format failed:" >&2
  head -n 20 "$report" >&2
  exit 1
fi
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
