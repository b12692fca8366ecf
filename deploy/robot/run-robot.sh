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

# What the processes say in their logs is read from where this run starts:
# a run tree keeps the logs of earlier runs.
declare -A log_seen
for log in "$out"/logs/*.log; do
  [ -e "$log" ] && log_seen[$(basename "$log" .log)]=$(wc -l < "$log")
done
# read_new NAME: new_lines holds the lines of logs/NAME.log written since
# the last call for it.
read_new() {
  local file="$out/logs/$1.log" total seen
  new_lines=""
  total=$(wc -l < "$file" 2>/dev/null || echo 0)
  seen=${log_seen[$1]:-0}
  ((total >= seen)) || seen=0
  ((total == seen)) || new_lines=$(sed -n "$((seen + 1)),${total}p" "$file")
  log_seen[$1]=$total
}
# Each cause is said once: say_once KEY TEXT.
declare -A said_before
say_once() {
  [ -n "${said_before[$1]:-}" ] && return 0
  said_before[$1]=1
  echo "$2" >&2
}

job_start

# Whatever ends a drive is said at once: each wait below calls watch_run.
# Without --keep a run that cannot reach its goal ends at once (exit 1),
# saying why; with --keep the system stays up to be mended by hand.
follower_restarted=0
drive_off=0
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
# Once the robot is only kept up (--keep, no drive), the launcher's end is
# how the system is stopped: job_keep reports it.
keeping=0
launcher_check() {
  [ -n "$launch_pid" ] || return 0
  launcher_runs && return 0
  ((keeping)) && job_keep
  local rc=0
  wait "$launch_pid" 2>/dev/null || rc=$?
  show_launch_output
  launch_pid=
  local how="with status $rc"
  ((rc > 128)) && how="killed by signal $((rc - 128))"
  run_failed "the launcher (morlet-launch) ended $how; every process of the system ends with it, so the base stands"
}
# What the processes say that a person must know: a pose that stops
# coming and why, a simulation that broke. Each line once, as it comes;
# looked at once a second.
logs_looked=-1
watch_logs() {
  local line
  motion_lines=""
  ((SECONDS != logs_looked)) || return 0
  logs_looked=$SECONDS
  read_new motion
  motion_lines=$new_lines
  grep -E 'GoalSeeker0: currentPos: (no pose|poses come again)' <<< "$motion_lines" |
    sed 's/^.*GoalSeeker0: /run-robot: the goal seeker: /' >&2 || true
  read_new locator
  line=$(grep -m 1 -E 'OverheadLocator0: NavigationMap' <<< "$new_lines" || true)
  [ -z "$line" ] ||
    say_once map "run-robot: the overhead locator has no ceiling map, so no camera pose corrects the odometry: ${line#*OverheadLocator0: }"
  grep -E 'OverheadLocator0: CeilingPosition: .*(repeats one image|image changes again)' <<< "$new_lines" |
    sed 's/^.*OverheadLocator0: /run-robot: the overhead locator: /' >&2 || true
  read_new camera
  line=$(grep -m 1 -E 'ERROR FrameGrabber0: ' <<< "$new_lines" || true)
  [ -z "$line" ] || say_once camera "run-robot: the camera gives no frames: ${line#*FrameGrabber0: }"
  read_new sim
  grep -E '^servo_sim: .*true pose' <<< "$new_lines" | sed 's/^servo_sim: /run-robot: the simulated servo controller: /' >&2 || true
  # The logs lie on the run tree's disk: a full one may keep the lines
  # above from being written at all, so it is said from here.
  local free_kb
  free_kb=$(df -Pk "$out" 2>/dev/null | awk 'NR == 2 {print $4}')
  if [ -n "$free_kb" ] && ((free_kb < 1024)); then
    say_once disk "run-robot: the run tree's disk ($out) is full: the processes' logs and the simulated base's true pose cannot be written"
  fi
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
  watch_logs
  # The drive unit turns itself off when its servo link fails (no reply in
  # time, a broken line): the base stands until it is activated again.
  # While it is off it says "Device error" every cycle; a failure after it
  # was turned on again is said again.
  local off pattern='ERROR VemmetVt20: +(not get Wheel Angle data|Velocity set error|Device error)'
  ((drive_off)) && pattern='ERROR VemmetVt20: +(not get Wheel Angle data|Velocity set error)'
  off=$(grep -m 1 -E "$pattern" <<< "$motion_lines" || true)
  if [ -n "$off" ]; then
    launcher_check
    drive_off=1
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

# Why no pose comes, as far as the logs and the processes tell.
say_pose_causes() {
  logs_looked=-1
  watch_logs
  local p
  for p in camera locator motion follower; do
    grep -q "^morlet-launch: $p ended" "$launch_out" && echo "           $p ended; see $out/logs/$p.log" >&2
  done
  echo "           the end of the odometry's and the locator's logs:" >&2
  tail -n 3 "$out/logs/motion.log" "$out/logs/locator.log" 2>/dev/null | sed 's/^/           /' >&2 || true
}

# The route planner plans from the live pose: a goal before the first one
# would be planned from nowhere.
if ! "$bin/morletport" read PathFollower0.currentPos -c 1 -t 60 > /dev/null 2> "$out/logs/reader.err" {job_lock_fd}>&-; then
  echo "run-robot: no live pose on PathFollower0.currentPos within 60 s" >&2
  say_pose_causes
  exit 1
fi
send_goal() {  # X Y THETA
  "$bin/morletport" write Dijkstra0.GoalPosition \
    "{tm: {sec: $(date +%s), nsec: 0}, x: $1, y: $2, theta: $3}" > /dev/null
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
  local which="(${goal_in_force[0]}, ${goal_in_force[1]})"
  ((keeping == 0)) || which="sent"
  echo "run-robot: the route planner refused the goal $which; the end of its log:" >&2
  tail -n 3 "$out/logs/planner.log" | sed 's/^/   /' >&2 || true
  ((keeping)) || run_failed "no route to the goal"
}

# The goal in force: the one sent, until the path follower takes a route to
# another (a goal sent by hand replaces it).
goal_in_force=("${goal[@]}")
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
routes_taken() { this_drive | grep -c "PathFollower: a route of" || true; }
start_s=$SECONDS
planner_refused || true
send_goal "${goal[@]}"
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

# follow_route: waits until the path follower reports its route done,
# showing the way-points as it hands them on. A route to another goal (a
# goal sent by hand) becomes the goal in force; a restarted follower is
# sent the goal in force again. Ends the run (without --keep) when the
# drive cannot go on; returns when the route is done.
follow_route() {
  local deadline=$((SECONDS + drive_limit_s)) handed=0 routes=0 now last to
  for (( ; ; )); do
    last=$(this_drive | grep -E "PathFollower: (a route of|route done at)" | tail -n 1)
    now=$(this_drive | grep -c "PathFollower: way-point" || true)
    if ((now > handed)); then
      this_drive | grep "PathFollower: way-point" | sed -n "$((handed + 1)),${now}p" | sed 's/^/   /'
      handed=$now
    fi
    [[ "$last" == "PathFollower: route done at"* ]] && return 0
    watch_run
    if (($(routes_taken) > routes)); then
      to=$(this_drive | grep "PathFollower: a route of" | tail -n 1)
      ((routes == 0)) || echo "== the path follower took a new route: ${to#PathFollower: }"
      routes=$(routes_taken)
      read -r -a goal_in_force <<< "$(sed -E 's/.*to \(([^,]+), ([^,]+), ([^)]+)\).*/\1 \2 \3/' <<< "$to")"
      deadline=$((SECONDS + drive_limit_s))
    fi
    if ((follower_restarted)); then
      # A restarted path follower starts without a route: the planner plans
      # the goal in force again from where the base stands now.
      follower_restarted=0
      echo "== the path follower was started again without its route; sending the goal again"
      until "$bin/morletport" read PathFollower0.currentPos -c 1 -t 5 > /dev/null 2>> "$out/logs/reader.err" {job_lock_fd}>&-; do
        watch_run
      done
      send_goal "${goal_in_force[@]}"
    fi
    if planner_refused; then say_refused; return 1; fi
    if ((SECONDS > deadline)); then
      echo "run-robot: the base did not reach the goal within ${drive_limit_s} s; see $out/logs/follower.log" >&2
      ((keeping)) || exit 1
      return 1
    fi
    sleep 0.2
  done
}

# report_outcome: the true pose against the goal in force, and the
# estimate the robot drove on (the odometry's pose). "goal reached" only
# within the tolerance; false otherwise.
report_outcome() {
  local tx ty th estimate
  read -r tx ty th _ < "$out/run/motion/true-pose"
  estimate=$("$bin/morletport" read Odometry0.OdometryPosition -c 1 -t 5 2>> "$out/logs/reader.err" {job_lock_fd}>&- |
    sed -nE 's/.*x: ([^,}]+), y: ([^,}]+).*heading: ([^,}]+).*/\1 \2 \3/p' | head -n 1)
  [ -n "$estimate" ] || estimate="nan nan nan"
  python3 - "${goal_in_force[@]}" "$tx" "$ty" "$th" $estimate $((SECONDS - start_s)) "$goal_tolerance_m" <<'PY'
import math, sys
gx, gy, gt, tx, ty, th, ex, ey, eh, took, tolerance = map(float, sys.argv[1:])
off = math.hypot(tx - gx, ty - gy)
if off > tolerance:
    print("run-robot: the route is done after %.0f s, but the base stands %.3f m from the goal (%.2f, %.2f) (more than %.2f m);" % (took, off, gx, gy, tolerance), file=sys.stderr)
    print("           true pose x %.3f m y %.3f m; estimated pose x %.3f m y %.3f m (%.3f m from the true pose)" % (tx, ty, ex, ey, math.hypot(ex - tx, ey - ty)), file=sys.stderr)
    sys.exit(1)
print("== goal reached after %.0f s" % took)
print("   true pose of the base:   x %8.3f m  y %8.3f m  heading %7.4f rad  (%.3f m from the goal)" % (tx, ty, th, off))
if math.isnan(ex):
    print("   estimated pose:          (the odometry gave none within 5 s)")
else:
    print("   estimated pose:          x %8.3f m  y %8.3f m  heading %7.4f rad  (%.3f m from the true pose)" % (ex, ey, eh, math.hypot(ex - tx, ey - ty)))
PY
}

echo "== driving (the path follower hands the goal seeker one way-point after the other)"
follow_route
sleep 0.5
reached=0
report_outcome && reached=1
((reached || keep)) || exit 1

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
   ${hint}$bin/morletport write Dijkstra0.GoalPosition '{tm: {sec: 2, nsec: 0}, x: 110.5, y: -90.5, theta: 3.14}'
   ${hint}$bin/operator-terminal VTGetStatus
   ${hint}$bin/armctl fk
   ${hint}$bin/itemclient ItemFinder0
   ${hint}$bin/morletctl list
   Each goal sent is followed here: its route, and where the base stops.
   Ctrl-C stops everything.
EOM
  # Kept up: every goal sent from elsewhere is followed and its outcome
  # said; the script ends with the launcher (Ctrl-C, morlet-launch stop).
  keeping=1
  follower_seen=$(wc -l < "$follower_log" 2>/dev/null || echo 0)
  for ((look = 0; ; look++)); do
    watch_run
    if ((look % 5 == 0)); then
      was=$planner_state
      if planner_refused && [ "$was" != ERROR ]; then say_refused; fi
    fi
    if (($(routes_taken) > 0)); then
      echo "== a goal came from elsewhere: $(this_drive | grep "PathFollower: a route of" | head -n 1 | sed 's/^PathFollower: //')"
      start_s=$SECONDS
      follow_route && { sleep 0.5; report_outcome || true; }
      follower_seen=$(wc -l < "$follower_log" 2>/dev/null || echo 0)
    fi
    sleep 0.2
  done
fi

job_done
