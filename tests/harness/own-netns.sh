#!/usr/bin/env bash
# Runs a command in a network namespace of its own (own-network.sh: the loopback and a default
# route), so that suites which serve on fixed loopback ports run side by side. The test run
# registers such suites without their port lock only where a namespace can be made (as root).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
exec unshare -n -- bash -c '"$0" && exec "$@"' "$here/own-network.sh" "$@"
