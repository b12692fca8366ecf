#!/usr/bin/env bash
# The whole robot, without the robot: brings all twenty components up
# (deploy/robot/robot.launch), sends a goal, plans the route, drives it with
# the localisation loop correcting the odometry, stops at the goal, prints
# the planned way-points and the pose reached, writes one picture (the park
# map around the drive, the route, the true path of the simulated base, the
# estimated path) and shuts everything down. With --keep the system stays up
# for the operator terminal, the arm client and the port tool, until Ctrl-C.
#
# usage: run-robot.sh BUILD_DIR [--keep] [--out DIR] [--naming HOST:PORT] [--goal X Y THETA]
#                     [--shared-key KEY]
#
# Each run has a run tree of its own (a second run on a tree in use is
# refused at once) and its own naming service unless one is named. Every
# wait has a time-out and says what it waited for.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
# shellcheck source=robot-args.sh
source "$here/robot-args.sh"
route_job_args "deploy/robot/run-robot.sh BUILD_DIR" robot "$@"

start_limit_s=400
route_limit_s=60
drive_limit_s=300
stop_limit_s=120
# The goal is reached when the simulated base stands this near it: the goal
# seeker stops 0.08 m short, the path follower takes a way-point within
# 0.15 m, and the estimate may be a few map pixels off.
goal_tolerance_m=0.3

job=robot
# shellcheck source=../lib/launch-job.sh
source "$root/deploy/lib/launch-job.sh"
job_lock
job_naming "$route_naming"
# No sound card needed: the audio cue's player writes to ALSA's null device.
export AUDIODEV="${AUDIODEV:-null}"
"$here/make-run-tree.sh" "$build" "$out" "$naming" "$shared_key"
rm -f "$out/robot.png" "$out/route.txt" "$out/true-path.txt"
job_tree
job_start

# Whatever ends a drive is said at once: each wait below calls watch_run.
# Without --keep a run that cannot reach its goal ends at once (exit 1),
# saying why; with --keep the system stays up to be mended by hand.
motion_seen=$(wc -l < "$out/logs/motion.log" 2>/dev/null || echo 0)
follower_restarted=0
run_failed() {  # WHY: the run cannot go on
  echo "run-robot: $1" >&2
  exit 1
}
# The launcher runs: not ended, nor ended and not yet reaped (a killed
# launcher's processes end with it at once, and what they then say must not
# be taken for the cause). /proc tells a zombie only where it shows this
# script's processes (not in a process namespace of its own without its
# own /proc): there the entry must be this script's child "morlet-launch".
launcher_runs() {
  kill -0 "$launch_pid" 2>/dev/null || return 1
  local stat state ppid
  stat=$(cat "/proc/$launch_pid/stat" 2>/dev/null) || return 0
  [[ "$stat" == *"(morlet-launch) "* ]] || return 0
  read -r state ppid _ <<< "${stat##*) }"
  [ "$ppid" = "$$" ] || return 0
  [ "$state" != Z ]
}
# Ends the run when the launcher has ended. Checked first, and again before
# any other cause is named: the launcher may have been killed since the
# first look, and what its processes say as they end is not the cause.
launcher_check() {
  [ -n "$launch_pid" ] || return 0
  launcher_runs && return 0
  local rc=0
  wait "$launch_pid" 2>/dev/null || rc=$?
  show_launch_output
  launch_pid=
  local how="with status $rc"
  ((rc > 128)) && how="killed by signal $((rc - 128))"
  run_failed "the launcher (morlet-launch) ended $how; every process of the system ends with it, so the base stands"
}
watch_run() {
  show_launch_output
  # What the launcher said since the last look: a process that ended and
  # is not started again, and a path follower started again (it has no
  # route: the goal is sent again).
  local said=$launch_new
  launcher_check
  local gone
  gone=$(printf '%s\n' "$said" | sed -n 's/^morlet-launch: \(.*\) is not restarted.*/\1/p' | head -n 1)
  if [ -n "$gone" ]; then
    launcher_check
    if [ "$keep" = 1 ]; then
      echo "run-robot: $gone ended and is not started again; the robot runs on without it (see $out/logs/$gone.log)" >&2
    else
      run_failed "$gone ended and is not started again; see $out/logs/$gone.log"
    fi
  fi
  if printf '%s\n' "$said" | grep -q '^follower is running again'; then follower_restarted=1; fi
  # The drive unit turns itself off when its servo link fails (no reply in
  # time, a broken line): the base stands until it is activated again.
  local off
  off=$(tail -n +"$((motion_seen + 1))" "$out/logs/motion.log" 2>/dev/null |
    grep -m 1 -E 'ERROR VemmetVt20: +(not get Wheel Angle data|Velocity set error|Device error)' || true)
  if [ -n "$off" ]; then
    launcher_check
    motion_seen=$(wc -l < "$out/logs/motion.log")
    echo "run-robot: the drive unit turned itself off: its servo link failed (\"${off#*ERROR VemmetVt20: }\"); the base stands." >&2
    echo "           The simulated servo controller's log: $out/run/motion/motion.log" >&2
    if [ "$keep" = 1 ]; then
      echo "           To go on: ${tool_env}$bin/morletctl deactivate VemmetVt20 && ${tool_env}$bin/morletctl activate VemmetVt20" >&2
    else
      run_failed "the drive cannot go on (with --keep the system stays up, to activate the drive unit again)"
    fi
  fi
}
tool_env=""
[ "$naming" = "127.0.0.1:2809" ] || tool_env="MORLET_NAMING=$naming "

# The true path of the base, sampled from the simulated servo controller's
# pose file ("x y heading t") ten times a second, while this script runs.
(
  exec {job_lock_fd}>&-
  while kill -0 "$$" 2>/dev/null; do
    cut -d' ' -f1-3 "$out/run/motion/true-pose" 2>/dev/null >> "$out/true-path.txt" || true
    sleep 0.1
  done
) &
job_helpers+=($!)

# The route planner plans from the live pose: a goal before the first one
# would be planned from nowhere.
if ! "$bin/morletport" read PathFollower0.currentPos -c 1 -t 60 > /dev/null 2> "$out/logs/reader.err" {job_lock_fd}>&-; then
  echo "run-robot: no live pose on PathFollower0.currentPos within 60 s; the odometry's log:" >&2
  tail -n 5 "$out/logs/motion.log" >&2 || true
  exit 1
fi
send_goal() {
  "$bin/morletport" write Dijkstra0.GoalPosition \
    "{tm: {sec: $(date +%s), nsec: 0}, x: ${goal[0]}, y: ${goal[1]}, theta: ${goal[2]}}" > /dev/null
}
# The planner's state as it changes: a goal it cannot plan for (outside its
# map, in an obstacle) puts it in its error state at once.
planner_state=
planner_refused() {
  local state
  state=$("$bin/morletctl" state Dijkstra0 2> /dev/null | awk '{print $2}') || state=""
  if [ -n "$state" ] && [ "$state" != "$planner_state" ]; then
    [ -z "$planner_state" ] || echo "   planner Dijkstra0: $state"
    planner_state=$state
  fi
  [ "$state" = ERROR ]
}
say_refused() {
  echo "run-robot: the route planner refused the goal (${goal[0]}, ${goal[1]}); the end of its log:" >&2
  tail -n 3 "$out/logs/planner.log" | sed 's/^/   /' >&2 || true
  run_failed "no route to the goal"
}

echo "== sending the goal x=${goal[0]} m, y=${goal[1]} m, heading=${goal[2]} rad"
"$bin/morletport" read RouteShaper0.min_path -c 1 -t "$route_limit_s" > "$out/route.txt" 2> "$out/logs/reader.err" {job_lock_fd}>&- &
reader=$!
job_helpers+=("$reader")
deadline=$((SECONDS + 30))
until "$bin/morletctl" show RouteShaper0 2> /dev/null | grep -q -- "-> tool:$reader "; do
  if ! kill -0 "$reader" 2>/dev/null || ((SECONDS > deadline)); then
    echo "run-robot: the way-point reader was not connected to RouteShaper0.min_path:" >&2
    cat "$out/logs/reader.err" >&2
    exit 1
  fi
  sleep 0.1
done
# The follower's log of this drive: what it says from now on (a run tree
# keeps the logs of earlier runs).
follower_log="$out/logs/follower.log"
follower_seen=$(wc -l < "$follower_log" 2>/dev/null || echo 0)
this_drive() { tail -n +"$((follower_seen + 1))" "$follower_log"; }
start_s=$SECONDS
planner_refused || true
send_goal
while kill -0 "$reader" 2>/dev/null; do
  watch_run
  if planner_refused; then say_refused; fi
  sleep 0.2
done
reader_rc=0
wait "$reader" || reader_rc=$?
job_forget "$reader"
if [ "$reader_rc" != 0 ]; then
  echo "run-robot: no route came on RouteShaper0.min_path within ${route_limit_s} s; the planner's log:" >&2
  tail -n 5 "$out/logs/planner.log" >&2 || true
  exit 1
fi
echo "== route (way-points from RouteShaper0.min_path)"
python3 - "$out/route.txt" <<'PY'
import re, sys
text = open(sys.argv[1]).read()
points = re.findall(r"x: ([^,]+), y: ([^,]+), theta: ([^,]+), v: ([^,]+),", text)
print("   %3s %10s %10s %10s %6s" % ("#", "x (m)", "y (m)", "theta", "v"))
for i, p in enumerate(points):
    print("   %3d %10.2f %10.2f %10.4f %6.2f" % (i, float(p[0]), float(p[1]), float(p[2]), float(p[3])))
print("   %d way-points" % len(points))
PY

echo "== driving (the path follower hands the goal seeker one way-point after the other)"
deadline=$((SECONDS + drive_limit_s))
handed=0
until this_drive | grep -q "PathFollower: route done at"; do
  now=$(this_drive | grep -c "PathFollower: way-point" || true)
  if ((now > handed)); then
    this_drive | grep "PathFollower: way-point" | sed -n "$((handed + 1)),${now}p" | sed 's/^/   /'
    handed=$now
  fi
  watch_run
  if ((follower_restarted)); then
    # A restarted path follower starts without a route: the planner plans
    # the goal again from where the base stands now.
    follower_restarted=0
    echo "== the path follower was started again without its route; sending the goal again"
    until "$bin/morletport" read PathFollower0.currentPos -c 1 -t 5 > /dev/null 2>> "$out/logs/reader.err" {job_lock_fd}>&-; do
      watch_run
    done
    send_goal
  fi
  if planner_refused; then say_refused; fi
  if ((SECONDS > deadline)); then
    echo "run-robot: the base did not reach the goal within ${drive_limit_s} s; see $out/logs/follower.log" >&2
    exit 1
  fi
  sleep 0.2
done
sleep 0.5
this_drive | grep "PathFollower: way-point" | sed -n "$((handed + 1)),\$p" | sed 's/^/   /'
read -r tx ty th _ < "$out/run/motion/true-pose"
estimate=$(tail -n 1 "$out/run/locator/trajectory.dat")
# The route is done by the robot's own estimate; the goal is reached only
# when the simulated base's true pose lies within the tolerance.
if ! python3 - "${goal[@]}" "$tx" "$ty" "$th" $estimate $((SECONDS - start_s)) "$goal_tolerance_m" <<'PY'
import math, sys
gx, gy, gt, tx, ty, th, ex, ey, eh, took, tolerance = map(float, sys.argv[1:])
off = math.hypot(tx - gx, ty - gy)
if off > tolerance:
    print("run-robot: the route is done after %.0f s, but the base stands %.3f m from the goal (more than %.2f m);" % (took, off, tolerance), file=sys.stderr)
    print("           true pose x %.3f m y %.3f m; estimated pose x %.3f m y %.3f m (%.3f m from the true pose)" % (tx, ty, ex, ey, math.hypot(ex - tx, ey - ty)), file=sys.stderr)
    sys.exit(1)
print("== goal reached after %.0f s" % took)
print("   true pose of the base:   x %8.3f m  y %8.3f m  heading %7.4f rad  (%.3f m from the goal)" % (tx, ty, th, off))
print("   estimated pose:          x %8.3f m  y %8.3f m  heading %7.4f rad  (%.3f m from the true pose)" % (ex, ey, eh, math.hypot(ex - tx, ey - ty)))
PY
then
  exit 1
fi

# The park's raster map: 500 mm pixels from (100, -20) m, its north-west
# corner.
"$bin/robotplot" "$root/deploy/maps/sarnby_green_space_park/varnok/hazard0000r.bmp" 100 -20 0.5 \
  "$out/route.txt" "$out/true-path.txt" "$out/run/locator/trajectory.dat" "$out/robot.png" > /dev/null
echo "== picture of the drive: $out/robot.png"

if [ "$keep" = 1 ]; then
  hint=""
  [ "$naming" = "127.0.0.1:2809" ] || hint="export MORLET_NAMING=$naming; "
  cat << EOM
== the system keeps running (naming service $naming); for example
   ${hint}$bin/morletport write Dijkstra0.GoalPosition '{tm: {sec: 2, nsec: 0}, x: 112.5, y: -90.5, theta: 3.14}'
   ${hint}$bin/operator-terminal VTGetStatus
   ${hint}$bin/armctl fk
   ${hint}$bin/itemclient ItemFinder0
   ${hint}$bin/morletctl list
   Ctrl-C stops everything.
EOM
  job_keep
fi

job_done
