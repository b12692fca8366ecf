#!/usr/bin/env bash
# Brings the route-planning system up, sends one goal, waits for the route,
# prints its way-points, saves the viewer's picture of the mesh with the
# route, and shuts everything down. With --keep the system stays up for a
# person to send goals with the port tool, until Ctrl-C.
#
# usage: run-route.sh BUILD_DIR [--keep] [--out DIR] [--naming HOST:PORT] [--goal X Y THETA]
#        (the options: route-args.sh, or run-route.sh --help)
#
# Each run has a run tree of its own (a second run on a tree in use is
# refused at once), its own naming service unless one is named, and viewer
# ports that were free when its tree was laid out. Every wait has a time-out
# and says what it waited for.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
# shellcheck source=route-args.sh
source "$here/route-args.sh"
route_job_args "deploy/route/run-route.sh BUILD_DIR" route "$@"

# Waits that need a bound: the system coming up (the launcher bounds each
# process's start itself), the way-point reader connecting, the route, the
# picture, the system going down.
start_limit_s=400
reader_limit_s=30
route_limit_s=60
picture_limit_s=30
stop_limit_s=120

# --- the run tree, the naming service, the system up --------------------------
job=route
# shellcheck source=../lib/launch-job.sh
source "$here/../lib/launch-job.sh"
job_lock
job_naming "$route_naming"
"$here/make-run-tree.sh" "$build" "$out" "$naming"
rm -f "$out/route.png" "$out/route.txt" "$out"/run/planner/dijkstra-*.png
job_tree
job_start

# --- one goal ----------------------------------------------------------------
echo "== sending the goal x=${goal[0]} m, y=${goal[1]} m, heading=${goal[2]} rad"
"$bin/morletport" read RouteShaper0.min_path -c 1 -t "$route_limit_s" > "$out/route.txt" 2> "$out/logs/reader.err" &
reader=$!
job_helpers+=("$reader")
deadline=$((SECONDS + reader_limit_s))
until "$bin/morletctl" show RouteShaper0 2> /dev/null | grep -q -- "-> tool:$reader "; do
  if ! kill -0 "$reader" 2>/dev/null; then
    echo "run-route: the way-point reader ended before it was connected:" >&2
    cat "$out/logs/reader.err" >&2
    exit 1
  fi
  if ((SECONDS > deadline)); then
    echo "run-route: the way-point reader was not connected to RouteShaper0.min_path within ${reader_limit_s} s" >&2
    exit 1
  fi
  sleep 0.1
done
"$bin/morletport" write Dijkstra0.GoalPosition \
  "{tm: {sec: $(date +%s), nsec: 0}, x: ${goal[0]}, y: ${goal[1]}, theta: ${goal[2]}}" > /dev/null

# The planner's state is shown as it changes: a goal it cannot plan for puts
# it in its error state at once, and that ends the wait.
planner_state=
unreachable=0
deadline=$((SECONDS + route_limit_s))
while kill -0 "$reader" 2>/dev/null; do
  state=$("$bin/morletctl" state Dijkstra0 2> /dev/null | awk '{print $2}') || state=""
  state=${state:-UNREACHABLE}
  if [ "$state" != "$planner_state" ]; then
    echo "   planner Dijkstra0: $state"
    planner_state=$state
  fi
  # One control call that fails may be a passing hitch; three in a row
  # (about a second) are a planner that is gone.
  if [ "$state" = UNREACHABLE ]; then unreachable=$((unreachable + 1)); else unreachable=0; fi
  if [ "$state" = ERROR ] || ((unreachable >= 3)); then
    echo "run-route: the route planner is in its $state state; the end of its log:" >&2
    tail -n 5 "$out/logs/planner.log" >&2 || true
    exit 1
  fi
  if ((SECONDS > deadline)); then
    echo "run-route: no route came on RouteShaper0.min_path within ${route_limit_s} s" >&2
    exit 1
  fi
  sleep 0.3
done
reader_rc=0
wait "$reader" || reader_rc=$?
job_forget "$reader"
if [ "$reader_rc" != 0 ]; then
  echo "run-route: no route came on RouteShaper0.min_path:" >&2
  cat "$out/logs/reader.err" >&2
  exit 1
fi

echo "== route (way-points from RouteShaper0.min_path)"
python3 - "$out/route.txt" <<'PY'
import re, sys
text = open(sys.argv[1]).read()
points = re.findall(r"\{type: (-?\d+), coordinate: (-?\d+), x: ([^,]+), y: ([^,]+), theta: ([^,]+), v: ([^,]+),", text)
print("   %3s %10s %10s %10s %6s" % ("#", "x (m)", "y (m)", "theta", "v"))
for i, p in enumerate(points):
    print("   %3d %10.2f %10.2f %10.4f %6.2f" % (i, float(p[2]), float(p[3]), float(p[4]), float(p[5])))
print("   %d way-points" % len(points))
PY

# The planner's viewer draws the mesh with the route once it has planned,
# and logs "shown mesh" once the picture is written ("mesh not shown" when
# it cannot draw it); on a loaded machine that may take a while.
picture=
deadline=$((SECONDS + picture_limit_s))
while ((SECONDS <= deadline)); do
  if grep -qs -e "shown mesh" -e "mesh not shown" "$out"/run/planner/dijkstra-*.log; then
    picture=$(ls "$out"/run/planner/dijkstra-*.png 2> /dev/null | head -n 1 || true)
    break
  fi
  sleep 0.1
done
if [ -n "$picture" ]; then
  cp "$picture" "$out/route.png"
  echo "== picture of the mesh with the route: $out/route.png"
else
  echo "run-route: the viewer showed no picture of the route within ${picture_limit_s} s; see $out/run/planner" >&2
fi

if [ "$keep" = 1 ]; then
  hint=""
  [ "$naming" = "127.0.0.1:2809" ] || hint="export MORLET_NAMING=$naming; "
  cat << EOM
== the system keeps running; send another goal with
   ${hint}$bin/morletport write Dijkstra0.GoalPosition '{tm: {sec: 2, nsec: 0}, x: 200.5, y: -30.5, theta: 0}'
   and watch the route with
   ${hint}$bin/morletport read RouteShaper0.min_path
   (the naming service is $naming). Ctrl-C stops everything.
EOM
  # The launcher runs until it is stopped: by a Ctrl-C here (the trap shows
  # the shutdown) or by "morlet-launch stop" from elsewhere.
  job_keep
fi

job_done
