# The arguments of the route job and of the whole robot (run.sh,
# run-route.sh, run-robot.sh), so that each refuses a bad one, with the
# usage, before anything is built or started. Sourced, not run.

# A job that sources this file may set, before calling route_parse, what
# differs from the route job: args_job ("route"), args_first ("route": what
# --keep stays up after), args_goal_default (an array of three numbers),
# args_goal_text (how the usage describes the default goal), and a function
# args_check_goal X Y that refuses a goal by printing why and returning
# non-zero (deploy/robot/robot-args.sh). A job that sets args_shared_key=1
# takes --shared-key KEY as well (the overhead locator's shared memory).

# route_usage COMMAND: the usage, COMMAND being how the job was called.
route_usage() {
  local job="${args_job:-route}"
  local goal_text=${args_goal_text:-"260.5 -50.5 1.5708, the park's north-east"}
  cat <<EOF
usage: $1 [--keep] [--out DIR] [--naming HOST:PORT] [--goal X Y THETA]${args_shared_key:+ [--shared-key KEY]}
  --keep          stay up after the first ${args_first:-route}, for goals sent with the port tool; Ctrl-C stops
                  everything
  --out DIR       the run tree: working directories, logs, $job.png (default: the build
                  directory's $job/); one run at a time uses a tree
  --naming H:P    the naming service (default: \$MORLET_NAMING, else 127.0.0.1:2809, or a free
                  port when that is taken); the run starts its own when none answers there
  --goal X Y TH   the goal in metres and radians (default $goal_text)
EOF
  if [ -n "${args_shared_key:-}" ]; then
    cat <<EOF
  --shared-key K  the overhead locator's shared-memory key (default 16000); a second robot on this
                  machine takes another
EOF
  fi
  echo "  --help          this text"
}

# route_fail COMMAND MESSAGE: the message and the usage on standard error;
# ends the calling script with status 2.
route_fail() {
  echo "$1: $2" >&2
  route_usage "$1" >&2
  exit 2
}

route_is_number() {
  [[ "$1" =~ ^[+-]?([0-9]+\.?[0-9]*|\.[0-9]+)([eE][+-]?[0-9]+)?$ ]]
}

# route_parse COMMAND ARGS...: sets route_keep (0/1), route_out, route_naming
# and route_shared_key (empty when not given) and route_goal (three
# numbers); prints the usage
# and ends the calling script for --help (status 0) or a bad argument
# (status 2).
route_parse() {
  local cmd="$1"
  shift
  route_keep=0
  route_out=""
  route_naming=""
  route_shared_key=""
  if declare -p args_goal_default > /dev/null 2>&1; then
    route_goal=("${args_goal_default[@]}")
  else
    route_goal=(260.5 -50.5 1.5708)
  fi
  while [ $# -gt 0 ]; do
    case "$1" in
      -h | --help)
        route_usage "$cmd"
        exit 0
        ;;
      --keep)
        route_keep=1
        shift
        ;;
      --out)
        [ $# -ge 2 ] && [ -n "$2" ] || route_fail "$cmd" "--out needs a directory"
        route_out="$2"
        shift 2
        ;;
      --naming)
        [ $# -ge 2 ] || route_fail "$cmd" "--naming needs HOST:PORT"
        if ! [[ "$2" =~ ^[^:[:space:]]+:([0-9]{1,5})$ ]] || ((10#${BASH_REMATCH[1]} < 1 || 10#${BASH_REMATCH[1]} > 65535)); then
          route_fail "$cmd" "--naming needs HOST:PORT with a port from 1 to 65535, not '$2'"
        fi
        route_naming="$2"
        shift 2
        ;;
      --goal)
        if [ $# -lt 4 ] || ! route_is_number "$2" || ! route_is_number "$3" || ! route_is_number "$4"; then
          route_fail "$cmd" "--goal needs three numbers: X Y THETA (metres, metres, radians)"
        fi
        route_goal=("$2" "$3" "$4")
        if declare -F args_check_goal > /dev/null; then
          local why
          why=$(args_check_goal "$2" "$3") || route_fail "$cmd" "$why"
        fi
        shift 4
        ;;
      --shared-key)
        [ -n "${args_shared_key:-}" ] || route_fail "$cmd" "unknown argument '$1'"
        if [ $# -lt 2 ] || ! [[ "$2" =~ ^[0-9]{1,10}$ ]] || ((10#$2 < 1 || 10#$2 > 2147483647)); then
          route_fail "$cmd" "--shared-key needs a key from 1 to 2147483647, not '${2:-}'"
        fi
        route_shared_key=$((10#$2))
        shift 2
        ;;
      *)
        route_fail "$cmd" "unknown argument '$1'"
        ;;
    esac
  done
}

# route_job_args COMMAND SUBDIR BUILD_DIR ARGS...: a job script's command
# line, its build directory first. Sets build and bin (the build's bin/),
# keep, out (default BUILD_DIR/SUBDIR), goal and shared_key, or ends the script as
# route_parse does.
route_job_args() {
  local cmd="$1" subdir="$2"
  shift 2
  case "${1:-}" in
    -h | --help) route_usage "$cmd"; exit 0 ;;
    "" | -*) route_fail "$cmd" "the build directory comes first" ;;
  esac
  [ -d "$1" ] || route_fail "$cmd" "build directory '$1' does not exist"
  build="$(cd "$1" && pwd)"
  shift
  route_parse "$cmd" "$@"
  keep=$route_keep
  out="${route_out:-$build/$subdir}"
  goal=("${route_goal[@]}")
  shared_key=$route_shared_key
  bin="$build/bin"
}
