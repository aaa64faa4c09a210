#!/usr/bin/env bash
# CPU time of the audio engine per second of audio while recording both channels, against parecord of
# both streams, in turns of 20 s of real capture from the test PulseAudio daemon, best of three
# (VOKT_BENCH_SECONDS and VOKT_BENCH_ROUNDS change them).
set -euo pipefail
exec "$(dirname "$0")/../support/run-engine-bench.sh" "${1:?build folder}" bench_audio_engine
