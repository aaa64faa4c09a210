#!/usr/bin/env bash
# Fails when a source folder includes a header from a folder above it. The layers, bottom to
# top; a folder may include its own layer and the ones below:
#   0 lib/core   1 lib/logging, lib/paths   2 media, platform/audio (+pulse), platform/release   3 database
#   4 audio_meter   5 audio (+monitor, transcription)   6 recovery   7 cloud_upload   8 mcp
#   9 config   10 platform/shell (+plugins)   11 app (+commands)   12 main.cpp
set -euo pipefail
src="$(cd "$(dirname "$0")/.." && pwd)/src"

layer_of() {
  case $1 in
    lib/core) echo 0 ;;
    lib/logging | lib/paths) echo 1 ;;
    media | platform/audio | platform/audio/* | platform/release) echo 2 ;;
    database) echo 3 ;;
    audio_meter) echo 4 ;;
    audio | audio/*) echo 5 ;;
    recovery) echo 6 ;;
    cloud_upload) echo 7 ;;
    mcp) echo 8 ;;
    config) echo 9 ;;
    platform/shell | platform/shell/*) echo 10 ;;
    app | app/*) echo 11 ;;
    .) echo 12 ;;
    *) echo unknown ;;
  esac
}

status=0
while IFS= read -r line; do
  file=${line%%:*}
  header=$(sed -E 's/.*#include "([^"]+)".*/\1/' <<<"${line#*:}")
  [[ $header == */* ]] || continue  # same folder
  from=$(dirname "${file#"$src"/}")
  to=$(dirname "$header")
  from_layer=$(layer_of "$from")
  to_layer=$(layer_of "$to")
  if [[ $from_layer == unknown || $to_layer == unknown ]]; then
    echo "no layer for ${file#"$src"/} -> $header" >&2
    status=1
  elif ((to_layer > from_layer)); then
    echo "upward include: ${file#"$src"/} -> $header" >&2
    status=1
  fi
done < <(grep -rn --include='*.h' --include='*.cpp' --include='*.cpp.in' '^#include "' "$src" | sed -E 's/^([^:]+):[0-9]+:/\1:/')
exit $status
