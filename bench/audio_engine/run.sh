#!/usr/bin/env bash
# CPU time of the audio engine per second of audio while recording both channels, against parecord of
# both streams, in turns of 20 s of real capture from the test PulseAudio daemon, best of three
# (VOKT_BENCH_SECONDS and VOKT_BENCH_ROUNDS change them).
set -euo pipefail
build=${1:?build folder}
here=$(cd "$(dirname "$0")" && pwd)
exe=$(find "$build" -name bench_audio_engine -type f -perm -u+x | head -n1)
if [[ -z $exe ]]; then
  echo "bench_audio_engine not built" >&2
  exit 1
fi
"$here/../../tests/harness/with-test-env.sh" "$exe" | grep -v '^DEBUG:\|^AUDIO:\|^Stream error\|^🔴'
