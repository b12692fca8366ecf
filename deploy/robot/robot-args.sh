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

# The number $1 (as route_is_number accepts it) in millionths, rounded; one
# beyond a billion prints as a billion billionths, outside any map. Bash
# alone, with the C locale's decimal point: the arguments are checked
# before the setup has installed anything.
args_millionths() {
  local LC_ALL=C fixed sign="" whole frac
  printf -v fixed '%.6f' "$1" 2> /dev/null || return 1
  if [[ $fixed == -* ]]; then
    sign=-
    fixed=${fixed#-}
  fi
  whole=${fixed%%.*}
  frac=${fixed#*.}
  if ! [[ $whole =~ ^[0-9]+$ ]] || ((${#whole} > 9)); then
    echo "${sign}1000000000000000000"
    return 0
  fi
  [[ $frac =~ ^[0-9]{6}$ ]] || return 1
  echo "$sign$((10#$whole * 1000000 + 10#$frac))"
}

# The ceiling map under the park's south-west reaches x 131.5 m and y
# -106.5 m: the base must stay a camera view inside it.
args_check_goal() {
  local x y
  if ! x=$(args_millionths "$1") || ! y=$(args_millionths "$2"); then
    echo "the goal ($1, $2) does not read as two numbers"
    return 1
  fi
  ((100000000 <= x && x <= 129000000 && -104000000 <= y && y <= -22000000)) && return 0
  echo "the goal ($1, $2) lies outside the ceiling map the localisation runs on (x 100 to 129 m, y -104 to -22 m)"
  return 1
}
