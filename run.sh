#!/usr/bin/env bash
# The system's main job: brings up the wheeled-motion and route-planning
# system (with the simulated servo controller), sends a goal, prints the
# planned route's way-points, saves the route planner's viewer picture of
# the mesh with the route, and shuts everything down. Installs and builds
# whatever is missing first, once the arguments are known to be good.
#
#   ./run.sh            one goal, then stop
#   ./run.sh --keep     keep the system up to send goals with the port tool (Ctrl-C stops)
#   ./run.sh --help     every option
#
# The job itself is deploy/route/run-route.sh, on the build in build/.
set -euo pipefail
cd "$(dirname "$0")"

# shellcheck source=deploy/route/route-args.sh
source deploy/route/route-args.sh
route_parse ./run.sh "$@"

scripts/setup.sh
exec deploy/route/run-route.sh build "$@"
