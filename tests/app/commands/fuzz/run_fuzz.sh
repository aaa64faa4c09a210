#!/usr/bin/env bash
# The command-argument fuzzer. Usage: run_fuzz.sh SOURCE_DIR WORK_DIR [SECONDS|--build-only]
set -euo pipefail
src=${1:?source dir}
work=${2:?work dir}
seconds=${3:-20}
here="$(cd "$(dirname "$0")" && pwd)"
name=fuzz_command_args
sources=(
  "$here/fuzz_command_args.cpp"
  "$src/src/app/commands/command_args.cpp"
  "$src/src/database/records.cpp"
  "$src/src/database/record_args.cpp"
  "$src/src/database/json_writer.cpp"
)
watched=("$src"/src/app/commands/*.h "$src"/src/database/records.h "$src"/src/database/record_args.h "$src"/src/database/json_writer.h)
pkgs=()
source "$src/tests/harness/libfuzzer.sh"
