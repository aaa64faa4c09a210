#!/usr/bin/env bash
# Runs an engine benchmark of the build under the test environment (display, session bus and
# PulseAudio daemon), without the engine's own log lines. $1: the build folder; $2: the program.
set -euo pipefail
build=${1:?build folder}
name=${2:?benchmark program}
here=$(cd "$(dirname "$0")" && pwd)
exe=$(find "$build" -name "$name" -type f -perm -u+x | head -n1)
if [[ -z $exe ]]; then
  echo "$name not built" >&2
  exit 1
fi
"$here/../../tests/harness/with-test-env.sh" "$exe" | grep -v '^DEBUG:\|^AUDIO:\|^Stream error\|^🔴'
