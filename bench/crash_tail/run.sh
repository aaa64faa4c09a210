#!/usr/bin/env bash
# Audio lost when the program is killed with SIGKILL while it records: the engine records a tone
# from the test PulseAudio daemon, is killed at several moments, and the repaired session WAV is
# compared with the time the recording ran (VOKT_BENCH_ROUNDS changes the number of kills).
set -euo pipefail
build=${1:?build folder}
here=$(cd "$(dirname "$0")" && pwd)
exe=$(find "$build" -name bench_crash_tail -type f -perm -u+x | head -n1)
if [[ -z $exe ]]; then
  echo "bench_crash_tail not built" >&2
  exit 1
fi
"$here/../../tests/harness/with-test-env.sh" "$exe" | grep -v '^DEBUG:\|^AUDIO:\|^Stream error\|^🔴'
