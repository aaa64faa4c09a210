#!/usr/bin/env bash
# Formats, in place, every C++ file that cmake/format-check.sh checks. A second pass settles the
# few lines (a comment that ends a braced list) that clang-format moves once more.
#   cmake/format-apply.sh [SOURCE_ROOT]
set -euo pipefail
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
clang_format=${CLANG_FORMAT:-clang-format}
cd "$root"

for pass in 1 2 3; do
  cmake/format-files.sh "$root" | xargs -0 -r -n 16 -P 4 "$clang_format" --style=file -i
  if CLANG_FORMAT=$clang_format cmake/format-check.sh "$root" >/dev/null; then
    echo "formatted with $("$clang_format" --version | head -n 1) ($pass pass(es))"
    exit 0
  fi
done
echo "format apply: still not settled after three passes; see cmake/format-check.sh" >&2
exit 1
