# The whole robot's arguments, read by run.sh and by run-robot.sh alike:
# those of the route job (deploy/route/route-args.sh), with the robot's
# default goal and the goals its ceiling map allows. Sourced, not run.

# shellcheck source=../route/route-args.sh
source "$(dirname "${BASH_SOURCE[0]}")/../route/route-args.sh"

args_job=robot
args_first=drive
args_shared_key=1
args_goal_default=(120.5 -85.5 0)
args_goal_text="120.5 -85.5 0; x 100 to 129, y -104 to -22: under the ceiling map"

# The ceiling map under the park's south-west reaches x 131.5 m and y
# -106.5 m: the base must stay a camera view inside it.
args_check_goal() {
  python3 -c "import sys; x, y = float(sys.argv[1]), float(sys.argv[2]); sys.exit(0 if 100 <= x <= 129 and -104 <= y <= -22 else 1)" "$1" "$2" && return 0
  echo "the goal ($1, $2) lies outside the ceiling map the localisation runs on (x 100 to 129 m, y -104 to -22 m)"
  return 1
}
