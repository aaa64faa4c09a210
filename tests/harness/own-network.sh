#!/usr/bin/env bash
# The network of a fresh network namespace for the tests: the loopback, up, and a link of its
# own holding the default route, so that the web view and the browser both report a connection
# while nothing can leave. The link is one end of a veth pair whose other end stays here too;
# without veth the default route goes through the loopback (the browser then reports none).
set -euo pipefail
ip link set lo up
if ip link add vokt0 type veth peer name vokt1 2>/dev/null; then
  ip link set vokt1 up
  ip addr add 10.203.0.1/24 dev vokt0
  ip link set vokt0 up
  ip route add default via 10.203.0.254 dev vokt0
else
  ip route add default dev lo
fi
