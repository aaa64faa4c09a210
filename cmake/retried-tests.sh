#!/usr/bin/env bash
# Tests that passed only on their retry (ctest --repeat until-pass:N) are faults to mend: the
# run stays green, but they are listed at its end.
#   cmake/retried-tests.sh collect LOG LABEL LIST   appends "LABEL: NAME" to LIST for every test
#                                                   of ctest's LOG (Testing/Temporary/LastTest.log)
#                                                   whose last run passed after a failed one
#   cmake/retried-tests.sh report LIST              prints LIST as the fault list (nothing when empty)
# Both always exit 0: the list changes no exit status.
set -uo pipefail

# The names, in the order their first run ended. ctest writes one record per run:
#   "N/M Test: NAME", ..., "Output:", dashes, the output, "<end of output>", "Test time = ...",
#   dashes, and the outcome ("Test Passed." or another "Test ..." line).
retried_in_log() {
  awk '
    state == "header" && /^[0-9]+\/[0-9]+ Test: / { sub(/^[0-9]+\/[0-9]+ Test: /, ""); name = $0; next }
    state == "header" && $0 == "Output:" { state = "output_rule"; next }
    state == "output_rule" { state = /^-+$/ ? "output" : "header"; next }
    state == "output" { if ($0 == "<end of output>") state = "time"; next }
    state == "time" { state = /^Test time = / ? "rule" : "header"; next }
    state == "rule" { state = /^-+$/ ? "outcome" : "header"; next }
    state == "outcome" {
      state = "header"
      if (name == "") next
      if (!(name in last)) order[++count] = name
      last[name] = ($0 == "Test Passed.")
      if (!last[name]) failed[name] = 1
      name = ""
      next
    }
    END { for (i = 1; i <= count; i++) { n = order[i]; if (last[n] && (n in failed)) print n } }
  ' state=header "$1"
}

case ${1:-} in
  collect)
    log=${2:?log file} label=${3:?label} list=${4:?list file}
    [[ -f $log ]] || exit 0
    retried_in_log "$log" | while IFS= read -r name; do printf '%s: %s\n' "$label" "$name"; done >>"$list"
    ;;
  report)
    list=${2:?list file}
    [[ -s $list ]] || exit 0
    echo
    echo "== passed only on retry: $(wc -l <"$list") test(s), each a fault to mend"
    while IFS= read -r line; do echo "passed only on retry: $line"; done <"$list"
    ;;
  *)
    echo "usage: $0 collect LOG LABEL LIST | report LIST" >&2
    exit 2
    ;;
esac
exit 0
