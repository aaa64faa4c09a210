#!/usr/bin/env bash
# A suite that cannot run is counted as skipped, never as passed: a small ctest project whose
# entries end through missing-prerequisite.sh and through the real-window harness's skipTest,
# run once as a developer runs it and once as CI (CI=true), where a missing prerequisite fails.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
webdriver=$(cd "$here/../e2e/webdriver" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
source "$here/expect.sh"

# Files of the real-window suites' form: one skips a test, one also fails one.
cat >"$work/skips.test.mjs" <<JS
import test from "node:test";
import { skipTest } from "$webdriver/harness.mjs";
test("runs", () => {});
test("cannot run here", (t) => skipTest(t, "no connection"));
JS
cat >"$work/fails.test.mjs" <<JS
import test from "node:test";
import assert from "node:assert/strict";
import { skipTest } from "$webdriver/harness.mjs";
test("fails", () => assert.equal(1, 2));
test("cannot run here", (t) => skipTest(t, "no connection"));
JS
node "$work/skips.test.mjs" >/dev/null 2>&1
expect_eq "a file with a skipped test ends with the skip code" 77 $?
node "$work/fails.test.mjs" >/dev/null 2>&1
expect_eq "a failure outweighs a skip" 1 $?

mkdir -p "$work/project"
cat >"$work/project/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.20)
project(skips NONE)
enable_testing()
add_test(NAME prerequisite COMMAND $here/missing-prerequisite.sh WebKitWebDriver "the real-window suites")
add_test(NAME skipped_file COMMAND node $work/skips.test.mjs)
set_tests_properties(prerequisite skipped_file PROPERTIES SKIP_RETURN_CODE 77)
CMAKE
cmake -S "$work/project" -B "$work/build" >/dev/null || { echo "FAIL: the small project does not configure"; exit 1; }
summary() { ctest --test-dir "$work/build" 2>&1 | grep -E "tests passed|Not Run|Failed|\*\*\*Skipped" | sed 's/ *[0-9.]* sec$//'; }
expect_eq "a developer's run counts both as skipped" "$(printf '%s\n' \
  '1/2 Test #1: prerequisite .....................***Skipped' \
  '2/2 Test #2: skipped_file .....................***Skipped' \
  '100% tests passed, 0 tests failed out of 2')" "$(env -u CI bash -c "$(declare -f summary); work=$work; summary")"
ci=$(CI=true ctest --test-dir "$work/build" --output-on-failure 2>&1)
expect_eq "under CI a missing prerequisite fails, naming it" 1 \
  "$(grep -c 'FAIL: missing prerequisite WebKitWebDriver, needed by the real-window suites' <<<"$ci")"
expect_eq "under CI the run fails" 1 "$(grep -c '50% tests passed, 1 tests failed out of 2' <<<"$ci")"

if ((failures > 0)); then exit 1; fi
echo "skips: all cases hold"
