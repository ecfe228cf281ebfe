#!/bin/sh
# The main job: builds the daemon and runs it on the simulated node.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup.sh" "$top/build"
if [ -x "$top/sim/run.sh" ]; then
  exec "$top/sim/run.sh" "$@"
fi
echo "portElect built: $top/build/portElect"
echo "The simulated node is not there yet; on a node with the OpenWrt layout run it as root: $top/build/portElect"
