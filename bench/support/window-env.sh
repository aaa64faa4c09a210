# Sourced by the benchmarks in the real window. window_bench_env NAME BUILD [TOOL...]: sets build,
# source and app, and exports what the WebDriver harness reads (the test build, WebKit's driver,
# the source folder, the artefact folder build/bench/NAME); says what is missing and exits 0 if
# the test build, the driver, the webdriver npm folder or one of the tools is not there.
window_bench_env() {
  local name=$1 tool driver missing=""
  build=$(cd "${2:-build}" && pwd)
  shift 2
  source=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
  app="$build/tests/e2e/vokt_test_build"
  driver=$(command -v WebKitWebDriver || true)
  [[ -x $app ]] || missing+=" vokt_test_build"
  [[ -n $driver ]] || missing+=" WebKitWebDriver"
  [[ -d $source/tests/e2e/webdriver/node_modules ]] || missing+=" tests/e2e/webdriver/node_modules"
  for tool in "$@"; do command -v "$tool" >/dev/null || missing+=" $tool"; done
  if [[ -n $missing ]]; then
    echo "$name: not run (missing:$missing)"; exit 0
  fi
  export VOKT_TEST_BUILD=$app VOKT_WEBKIT_DRIVER=$driver VOKT_SOURCE_DIR=$source
  export VOKT_ARTEFACT_DIR="$build/bench/$name"
}
