#!/usr/bin/env bash
# Audio lost when the program is killed with SIGKILL while it records: the engine records a tone
# from the test PulseAudio daemon, is killed at several moments, and the repaired session WAV is
# compared with the time the recording ran (VOKT_BENCH_ROUNDS changes the number of kills).
set -euo pipefail
exec "$(dirname "$0")/../support/run-engine-bench.sh" "${1:?build folder}" bench_crash_tail
