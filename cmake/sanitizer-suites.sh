#!/usr/bin/env bash
# The sanitizer job of `make test`: the suites that need no window, built and run under
# AddressSanitizer with UndefinedBehaviorSanitizer, and the audio, transcription and MCP suites
# under ThreadSanitizer. Each build has its own folder beside the normal one. Tests that passed
# only on their retry are listed at the end (or added to the list VOKT_RETRIED_LIST names, which
# `make test` prints at its own end).
#   cmake/sanitizer-suites.sh BUILD JOBS [asan|tsan]...
set -uo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
build=${1:?build folder}
jobs=${2:-$(nproc)}
shift 2 || true
kinds=("$@")
[[ ${#kinds[@]} -gt 0 ]] || kinds=(asan tsan)

common="lib/core;lib/paths;lib/logging;media;platform/audio;platform/audio/pulse;database;mcp;audio;audio/transcription;audio/monitor;audio_meter;recovery;tools/fake_whisper"
export ASAN_OPTIONS="detect_leaks=1:halt_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$src/cmake/tsan.supp"
export LSAN_OPTIONS="suppressions=$src/cmake/lsan.supp"

retried=${VOKT_RETRIED_LIST:-}
own_list=0
if [[ -z $retried ]]; then
  retried=$(mktemp)
  own_list=1
fi

# Runs ctest in the folder and adds the tests that passed only on their retry to the list.
run_ctest() {
  local dir=$1 result
  shift
  rm -f "$dir/Testing/Temporary/LastTest.log"
  "$src/tests/harness/with-test-env.sh" ctest --test-dir "$dir" "$@"
  result=$?
  "$src/cmake/retried-tests.sh" collect "$dir/Testing/Temporary/LastTest.log" "$dir" "$retried"
  return $result
}

status=0
run_kind() {
  local kind=$1 sanitize components dir
  case $kind in
    asan) sanitize="address,undefined"; components="$common;cloud_upload;app/commands" ;;
    tsan) sanitize="thread"; components="$common" ;;
    *) echo "unknown sanitizer job: $kind" >&2; return 2 ;;
  esac
  dir="$build-$kind"
  echo "== $kind ($sanitize) in $dir"
  cmake -S "$src" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVOKT_SANITIZE="$sanitize" \
    -DVOKT_COMPONENTS="$components" >/dev/null || return 1
  cmake --build "$dir" -j "$jobs" || return 1
  if [[ $kind == asan ]]; then
    # The fuzzers bring their own sanitizers; the end-to-end suites need the window.
    run_ctest "$dir" -j "$jobs" -LE 'fuzz|e2e' --output-on-failure --repeat until-pass:2 --timeout 600 || return 1
  else
    local failed=0
    for dir_part in tests/audio tests/audio/transcription tests/audio/monitor tests/mcp; do
      run_ctest "$dir/$dir_part" -j "$jobs" -LE 'fuzz|e2e' --output-on-failure --repeat until-pass:2 --timeout 900 ||
        failed=1
    done
    return $failed
  fi
}

for kind in "${kinds[@]}"; do
  run_kind "$kind" || status=1
done
if ((own_list)); then
  "$src/cmake/retried-tests.sh" report "$retried"
  rm -f "$retried"
fi
exit $status
