# The checks of the shell tests: `expect_eq what expected actual` prints a difference and counts
# it in `failures`, which the test's end turns into its exit code. Sourced.
failures=0
expect_eq() {  # what, expected, actual
  if [[ $2 != "$3" ]]; then
    printf 'FAIL %s\n--- expected\n%s\n--- actual\n%s\n' "$1" "$2" "$3"
    failures=$((failures + 1))
  fi
}
