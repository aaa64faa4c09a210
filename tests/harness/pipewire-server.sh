#!/usr/bin/env bash
# Starts PipeWire headless with its session manager and its PulseAudio service in the runtime
# folder $1, then sets up the devices of the PulseAudio script $2 (its load-module and
# set-default lines, through pactl; the protocol module is the service itself). Prints the pids
# of the three processes on one line, for the caller to stop; their output goes to $3.
# Needs a session bus (the session manager will not run without one) and HOME set.
set -uo pipefail
runtime=${1:?runtime folder}
script=${2:?PulseAudio script}
log=${3:-/dev/null}
export XDG_RUNTIME_DIR=$runtime
unset PULSE_SERVER
pids=()
pipewire >>"$log" 2>&1 &
pids+=($!)
for _ in $(seq 1 100); do [[ -S $runtime/pipewire-0 ]] && break; sleep 0.05; done
wireplumber >>"$log" 2>&1 &
pids+=($!)
pipewire-pulse >>"$log" 2>&1 &
pids+=($!)
echo "${pids[*]}"
for _ in $(seq 1 100); do [[ -S $runtime/pulse/native ]] && break; sleep 0.05; done
export PULSE_SERVER="unix:$runtime/pulse/native"
while read -r command rest; do
  case $command in
    load-module) [[ $rest == module-native-protocol-unix* ]] || pactl load-module $rest >/dev/null ;;
    set-default-sink | set-default-source)
      # The session manager takes up a default only once it has seen the new device.
      for _ in $(seq 1 100); do
        pactl "$command" $rest 2>/dev/null
        [[ $(pactl "get-default-${command#set-default-}" 2>/dev/null) == "$rest" ]] && break
        sleep 0.05
      done
      ;;
  esac
done <"$script"
