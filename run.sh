#!/usr/bin/env bash
# The system's main job: brings up the wheeled-motion and route-planning
# system (with the simulated servo controller), sends a goal, prints the
# planned route's way-points, saves the route planner's viewer picture of
# the mesh with the route, and shuts everything down. Installs and builds
# whatever is missing first.
#
#   ./run.sh            one goal, then stop
#   ./run.sh --keep     keep the system up to send goals with the port tool (Ctrl-C stops)
#
# More options (goal, output directory, naming service): deploy/route/run-route.sh.
set -euo pipefail
cd "$(dirname "$0")"

scripts/setup.sh
exec deploy/route/run-route.sh build "$@"
