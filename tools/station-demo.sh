#!/usr/bin/env bash
# The main job on the simulated station: runs the station program against examples/sim-station.
set -euo pipefail
build=${1:?build folder}
here=$(cd "$(dirname "$0")/.." && pwd)
if [ -x "$build/bin/lxstation" ]; then
    exec "$build/bin/lxstation" --set "$here/examples/sim-station/motors.ini" referenced scan theta 0 90 10
fi
echo "The station program is not built yet; running the axis base checks instead."
ctest --test-dir "$build" -L 'services|axis' --output-on-failure
