#!/usr/bin/env bash
# The system's main job: the whole robot in simulation. Brings all twenty
# components up (with the simulated servo controller, ceiling camera and
# power supply), sends a goal, plans the route, drives it with the
# localisation loop correcting the odometry, stops at the goal, prints the
# planned way-points and the pose reached, draws the drive, and shuts
# everything down. Installs and builds whatever is missing first (only what
# the robot runs: the target robot_programs), once the arguments are known
# to be good.
#
#   ./run.sh            one goal, then stop
#   ./run.sh --keep     keep the robot up for the operator terminal, the arm client and the port tool (Ctrl-C stops)
#   ./run.sh --help     every option
#
# The job itself is deploy/robot/run-robot.sh, on the build in build/; the
# route-planning job alone is deploy/route/run-route.sh.
set -euo pipefail
cd "$(dirname "$0")"

# shellcheck source=deploy/robot/robot-args.sh
source deploy/robot/robot-args.sh
route_parse ./run.sh "$@"

scripts/setup.sh --robot
exec deploy/robot/run-robot.sh build "$@"
