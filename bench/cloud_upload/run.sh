#!/usr/bin/env bash
# Ogg Opus re-encode of 16 kHz stereo session WAVs (10 and 60 minutes): time and peak memory of
# our encoder beside opusenc on the same file at the same bitrate (opusenc's defaults, and opusenc
# with the VoIP application our encoder uses; the footer says how the configurations differ).
set -euo pipefail
build=${1:?build folder}
exe=$(find "$build" -name bench_cloud_upload_opus -type f -perm -u+x | head -n1)
if [[ -z $exe ]]; then
  echo "bench_cloud_upload_opus not built" >&2
  exit 1
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/vokt-bench-opus-XXXXXX")
trap 'rm -rf "$work"' EXIT
"$exe" "$work" 10 60
