#!/usr/bin/env bash
# The alignment benchmark on both sound servers (the PulseAudio daemon, then PipeWire's PulseAudio
# service), each under load: the benchmark, its sound server and VOKT_ALIGN_LOAD busy workers
# (stress-ng, default 3 per core) share the cores VOKT_ALIGN_CPUS (default 0-3), so that the load
# there is about 12 on 4 cores while the rest of the machine stays free.
# VOKT_ALIGN_RUNS and VOKT_ALIGN_SECONDS (30 and 30) set the runs; VOKT_ALIGN_SERVERS the servers.
set -euo pipefail
build=$(cd "${1:?build folder}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
exe=$(find "$build" -name bench_alignment -type f -perm -u+x | head -n1)
if [[ -z $exe ]]; then
  echo "bench_alignment not built" >&2
  exit 1
fi
cpus=${VOKT_ALIGN_CPUS:-0-3}
count=$(taskset -c "$cpus" nproc)
load=${VOKT_ALIGN_LOAD:-$((3 * count))}
status=0
for server in ${VOKT_ALIGN_SERVERS:-pulseaudio pipewire}; do
  echo "-- $server, $load busy workers on cores $cpus"
  VOKT_TEST_SOUND_SERVER=$server taskset -c "$cpus" "$here/../../tests/harness/with-test-env.sh" bash -c '
    stress-ng --cpu "$1" --quiet &
    load=$!
    "$2" 2>&1 | grep -v "^DEBUG:\|^AUDIO:\|^Stream error\|^🔴"
    status=${PIPESTATUS[0]}
    kill "$load"
    wait "$load" 2>/dev/null
    exit "$status"' _ "$load" "$exe" || status=1
done
exit $status
