#!/usr/bin/env bash
# Ends a suite whose prerequisite is missing: $1 names the prerequisite, $2 says what needs it
# (and how to get it). Outside CI the suite is skipped (ctest's skip code 77, so the run counts a
# skip and not a pass); under CI=true it fails, for CI has every prerequisite installed.
set -uo pipefail
what=${1:?prerequisite}
needed_by=${2:-the suite}
if [[ ${CI:-} == true ]]; then
  echo "FAIL: missing prerequisite $what, needed by $needed_by" >&2
  exit 1
fi
echo "SKIP: missing prerequisite $what, needed by $needed_by"
exit 77
