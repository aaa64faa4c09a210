#!/usr/bin/env bash
# Runs a command inside a private test environment: a network of its own, Xvfb on a display it
# chooses itself, a private D-Bus session bus and a user-mode PulseAudio daemon. Everything started
# here is stopped by pid on exit, whether the command passed or not; every wait for one of them
# has a time limit.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)

# A network of its own (own-network.sh): the web view and the browser report a connection only
# with a default route and a link besides the loopback, so the cloud suites run the same on a
# machine with no network at all; and nothing of the run reaches the machine's own network or
# the services on its loopback. Where a namespace cannot be made (no privilege), the run stays
# in the machine's network.
if [[ -z ${VOKT_TEST_NETNS:-} ]] && command -v unshare >/dev/null && command -v ip >/dev/null &&
  unshare -n -- "$here/own-network.sh" 2>/dev/null; then
  export VOKT_TEST_NETNS=1
  exec unshare -n -- bash -c '"$0" && exec "$@"' "$here/own-network.sh" "$0" "$@"
fi
if ! ip route show default 2>/dev/null | grep -q .; then
  echo "with-test-env: no default route and no private network namespace: the web view reports offline" >&2
fi
work=$(mktemp -d /tmp/vokt-test-env.XXXXXX)
pids=()

cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  sleep 0.2
  for pid in "${pids[@]}"; do kill -9 "$pid" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Xvfb takes a free display itself and writes its number once it serves it. Free means free in
# this network namespace: an Xvfb of another run or suite in a namespace of its own takes the same
# number, and the socket file /tmp/.X11-unix/X<n> is then that server's or gone. The clients here
# reach this server through the namespace's abstract socket; a client in another namespace cannot.
# -noreset: by default Xvfb resets once its last client has left, and drops a client that connects
# during the reset; a program that starts itself again as it ends is just that client.
: >"$work/display" # there before the loop below reads it: Xvfb's job may not have opened it yet
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -noreset 3>"$work/display" >"$work/xvfb.log" 2>&1 &
pids+=($!)
display=""
for _ in $(seq 1 400); do
  if (($(wc -l <"$work/display") >= 1)); then display=$(head -n 1 "$work/display"); break; fi
  kill -0 "${pids[-1]}" 2>/dev/null || break
  sleep 0.05
done
[[ -n $display ]] || { echo "with-test-env: Xvfb gave no display within 20 s" >&2; cat "$work/xvfb.log" >&2; exit 1; }
export DISPLAY=":$display"

bus=$(timeout 20 dbus-daemon --session --fork --print-address=1 --print-pid=1) ||
  { echo "with-test-env: no dbus" >&2; exit 1; }
export DBUS_SESSION_BUS_ADDRESS=$(sed -n 1p <<<"$bus")
pids+=("$(sed -n 2p <<<"$bus")")
export NO_AT_BRIDGE=1

export XDG_RUNTIME_DIR="$work/runtime"
mkdir -m 0700 -p "$XDG_RUNTIME_DIR"
# The sound server: the PulseAudio daemon, or with VOKT_TEST_SOUND_SERVER=pipewire PipeWire with
# its PulseAudio service (what Debian's desktop runs), both with test.pa's devices.
case ${VOKT_TEST_SOUND_SERVER:-pulseaudio} in
  pipewire)
    for p in $(HOME="$work" "$here/pipewire-server.sh" "$XDG_RUNTIME_DIR" "$here/test.pa" "$work/pipewire.log"); do
      pids+=("$p")
    done
    if [[ -S $XDG_RUNTIME_DIR/pulse/native ]]; then
      export PULSE_SERVER="unix:$XDG_RUNTIME_DIR/pulse/native"
      export VOKT_TEST_SOUND_SERVER=pipewire
    else
      echo "with-test-env: PipeWire's PulseAudio service did not start" >&2
    fi
    ;;
  *)
    if command -v pulseaudio >/dev/null; then
      HOME="$work" pulseaudio -n --file="$here/test.pa" --daemonize=no --exit-idle-time=-1 --disallow-exit \
        >"$work/pulse.log" 2>&1 &
      pids+=($!)
      for _ in $(seq 1 100); do [[ -S $XDG_RUNTIME_DIR/pulse/native ]] && break; sleep 0.05; done
      export PULSE_SERVER="unix:$XDG_RUNTIME_DIR/pulse/native"
      export VOKT_TEST_PULSE_PID=${pids[-1]}
      export VOKT_TEST_SOUND_SERVER=pulseaudio
    fi
    ;;
esac

"$@"
