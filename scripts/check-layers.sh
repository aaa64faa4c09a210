#!/usr/bin/env bash
# Fails when a source folder includes a header from a folder above it. The layers, bottom to
# top; a folder may include its own layer and the ones below:
#   0 lib/core   1 lib/logging, lib/paths   2 media, platform/audio (+pulse), platform/release   3 database
#   4 audio_meter   5 audio (+monitor, transcription)   6 recovery   7 cloud_upload   8 mcp
#   9 config   10 platform/shell (+plugins)   11 app (+commands)   12 main.cpp
set -euo pipefail
src="$(cd "$(dirname "$0")/.." && pwd)/src"

# Sets `layer` to the layer of a folder of src/ ("unknown" for one that has none). Shell built-ins
# only: the check reads every include line of the source, and a process per line made it slow.
layer_of() {
  case $1 in
    lib/core) layer=0 ;;
    lib/logging | lib/paths) layer=1 ;;
    media | platform/audio | platform/audio/* | platform/release) layer=2 ;;
    database) layer=3 ;;
    audio_meter) layer=4 ;;
    audio | audio/*) layer=5 ;;
    recovery) layer=6 ;;
    cloud_upload) layer=7 ;;
    mcp) layer=8 ;;
    config) layer=9 ;;
    platform/shell | platform/shell/*) layer=10 ;;
    app | app/*) layer=11 ;;
    .) layer=12 ;;
    *) layer=unknown ;;
  esac
}

include='^#include "([^"]+)"'
status=0
while IFS= read -r line; do
  file=${line%%:*}
  [[ ${line#*:} =~ $include ]] || continue
  header=${BASH_REMATCH[1]}
  [[ $header == */* ]] || continue  # same folder
  relative=${file#"$src"/}
  from=.
  [[ $relative == */* ]] && from=${relative%/*}
  to=${header%/*}
  layer_of "$from"
  from_layer=$layer
  layer_of "$to"
  to_layer=$layer
  if [[ $from_layer == unknown || $to_layer == unknown ]]; then
    echo "no layer for $relative -> $header" >&2
    status=1
  elif ((to_layer > from_layer)); then
    echo "upward include: $relative -> $header" >&2
    status=1
  fi
done < <(grep -rn --include='*.h' --include='*.cpp' --include='*.cpp.in' '^#include "' "$src" | sed -E 's/^([^:]+):[0-9]+:/\1:/')
exit $status
