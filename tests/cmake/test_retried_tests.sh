#!/usr/bin/env bash
# The list of tests that passed only on their retry: from a ctest log written by hand (the cases
# a real log can hold), and from a real ctest run of a small project with a test that fails once.
set -uo pipefail
script=$(cd "$(dirname "$0")/../.." && pwd)/cmake/retried-tests.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
source "$(dirname "$0")/../harness/expect.sh"

# One run's record as ctest writes it into Testing/Temporary/LastTest.log.
record() {  # index, name, outcome line, output lines...
  local index=$1 name=$2 outcome=$3
  shift 3
  printf '%s/9 Testing: %s\n%s/9 Test: %s\nCommand: "/bin/t" "%s"\nDirectory: /b\n' "$index" "$name" "$index" "$name" "$name"
  printf '"%s" start time: Dec 17 04:12 UTC\nOutput:\n----------------------------------------------------------\n' "$name"
  local line
  for line in "$@"; do printf '%s\n' "$line"; done
  printf '<end of output>\nTest time =   0.02 sec\n----------------------------------------------------------\n%s\n' "$outcome"
  printf '"%s" end time: Dec 17 04:12 UTC\n"%s" time elapsed: 00:00:00\n' "$name" "$name"
  printf -- '----------------------------------------------------------\n\n'
}

{
  echo "Start testing: Dec 17 04:12 UTC"
  echo "----------------------------------------------------------"
  record 1 Good.Once "Test Passed."
  record 2 Flaky.FailsFirst "Test Failed." "[  FAILED  ] Flaky.FailsFirst"
  record 3 Bad.Always "Test Failed."
  # Output that looks like records of other tests changes nothing.
  record 4 Loud.Output "Test Passed." "5/9 Test: Impostor.Case" "<end of output>" "Test time =   0.01 sec" \
    "----------------------------------------------------------" "Test Failed."
  record 3 Bad.Always "Test Failed."
  record 6 "Suite/Param.Case/0  # GetParam() = \"fake\"" "Test Failed."
  record 2 Flaky.FailsFirst "Test Passed."
  record 7 Timed.Out "Test Failed." "timed out"
  record 6 "Suite/Param.Case/0  # GetParam() = \"fake\"" "Test Passed."
  record 7 Timed.Out "Test Passed."
  echo "End testing: Dec 17 04:13 UTC"
} >"$work/LastTest.log"

"$script" collect "$work/LastTest.log" build "$work/list"
expect_eq "collected from a written log" 'build: Flaky.FailsFirst
build: Suite/Param.Case/0  # GetParam() = "fake"
build: Timed.Out' "$(cat "$work/list")"

"$script" collect "$work/missing.log" build-tsan "$work/list"
expect_eq "exit status with a missing log" 0 $?
"$script" collect "$work/LastTest.log" build-asan "$work/list"
report=$("$script" report "$work/list")
expect_eq "exit status of the report" 0 $?
expect_eq "the report" '
== passed only on retry: 6 test(s), each a fault to mend
passed only on retry: build: Flaky.FailsFirst
passed only on retry: build: Suite/Param.Case/0  # GetParam() = "fake"
passed only on retry: build: Timed.Out
passed only on retry: build-asan: Flaky.FailsFirst
passed only on retry: build-asan: Suite/Param.Case/0  # GetParam() = "fake"
passed only on retry: build-asan: Timed.Out' "$report"
: >"$work/empty"
expect_eq "no report when nothing was retried" "" "$("$script" report "$work/empty"; "$script" report "$work/none")"

# A real run: ctest's own log of a test that fails once, one that always passes, one that always fails.
mkdir -p "$work/project"
cat >"$work/project/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.16)
project(retry_probe NONE)
enable_testing()
add_test(NAME fails_once COMMAND sh -c "if [ -f '$work/mark' ]; then exit 0; else touch '$work/mark'; exit 1; fi")
add_test(NAME passes COMMAND true)
add_test(NAME fails COMMAND false)
CMAKE
if cmake -S "$work/project" -B "$work/project/build" >/dev/null 2>&1; then
  ctest --test-dir "$work/project/build" --repeat until-pass:2 >/dev/null 2>&1
  "$script" collect "$work/project/build/Testing/Temporary/LastTest.log" probe "$work/real"
  expect_eq "collected from ctest's own log" "probe: fails_once" "$(cat "$work/real")"
else
  echo "FAIL cmake could not configure the probe project"
  failures=$((failures + 1))
fi

if ((failures > 0)); then
  echo "$failures check(s) failed"
  exit 1
fi
echo "retried-tests: all checks passed"
