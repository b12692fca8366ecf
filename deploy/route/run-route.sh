#!/usr/bin/env bash
# Brings the route-planning system up, sends one goal, waits for the route,
# prints its way-points, saves the viewer's picture of the mesh with the
# route, and shuts everything down. With --keep the system stays up for a
# person to send goals with the port tool, until Ctrl-C.
#
# usage: run-route.sh BUILD_DIR [--keep] [--out DIR] [--naming HOST:PORT] [--goal X Y THETA]
#   --out DIR       where the run tree, the logs and route.png go (default BUILD_DIR/route)
#   --naming H:P    naming service (default 127.0.0.1:2809; started if none answers)
#   --goal X Y TH   goal in metres and radians (default 260.5 -50.5 1.5708, the park's north-east)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "$1" && pwd)"
shift
keep=0
out="$build/route"
naming="127.0.0.1:2809"
goal=(260.5 -50.5 1.5708)
while [ $# -gt 0 ]; do
  case "$1" in
    --keep) keep=1; shift ;;
    --out) out="$2"; shift 2 ;;
    --naming) naming="$2"; shift 2 ;;
    --goal) goal=("$2" "$3" "$4"); shift 4 ;;
    *) echo "run-route: unknown argument '$1'" >&2; exit 2 ;;
  esac
done
bin="$build/bin"
export MORLET_NAMING="$naming"

"$here/make-run-tree.sh" "$build" "$out" "$naming"
rm -f "$out/route.png" "$out/route.txt" "$out"/run/planner/dijkstra-*.png

launch_pid=
cleanup() {
  if [ -n "$launch_pid" ] && kill -0 "$launch_pid" 2>/dev/null; then
    "$bin/morlet-launch" stop "$out/route.launch" >/dev/null 2>&1 || kill -TERM "$launch_pid" 2>/dev/null || true
    wait "$launch_pid" || true
  fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

echo "== starting the system (logs in $out/logs)"
"$bin/morlet-launch" "$out/route.launch" > "$out/logs/launch.out" 2>&1 &
launch_pid=$!
until grep -q "is running" "$out/logs/launch.out" 2>/dev/null; do
  if ! kill -0 "$launch_pid" 2>/dev/null; then
    cat "$out/logs/launch.out" >&2
    echo "run-route: the system did not start" >&2
    exit 1
  fi
  sleep 0.2
done
sed 's/^/   /' "$out/logs/launch.out"

echo "== sending the goal x=${goal[0]} m, y=${goal[1]} m, heading=${goal[2]} rad"
"$bin/morletport" read RouteShaper0.min_path -c 1 -t 60 > "$out/route.txt" &
reader=$!
until "$bin/morletctl" show RouteShaper0 2>/dev/null | grep -q -- "-> tool:"; do sleep 0.1; done
"$bin/morletport" write Dijkstra0.GoalPosition \
  "{tm: {sec: $(date +%s), nsec: 0}, x: ${goal[0]}, y: ${goal[1]}, theta: ${goal[2]}}" >/dev/null
if ! wait "$reader"; then
  echo "run-route: no route came within 60 s; the planner says:" >&2
  "$bin/morletctl" state Dijkstra0 >&2 || true
  tail -n 5 "$out/logs/planner.log" >&2 || true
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
for _ in $(seq 1 300); do
  if grep -qs -e "shown mesh" -e "mesh not shown" "$out"/run/planner/dijkstra-*.log; then
    picture=$(ls "$out"/run/planner/dijkstra-*.png 2>/dev/null | head -n 1 || true)
    break
  fi
  sleep 0.1
done
if [ -n "$picture" ]; then
  cp "$picture" "$out/route.png"
  echo "== picture of the mesh with the route: $out/route.png"
else
  echo "run-route: the viewer showed no picture of the route within 30 s; see $out/run/planner" >&2
fi

if [ "$keep" = 1 ]; then
  cat <<EOM
== the system keeps running; send another goal with
   $bin/morletport write Dijkstra0.GoalPosition '{tm: {sec: 2, nsec: 0}, x: 200.5, y: -30.5, theta: 0}'
   and watch the route with
   $bin/morletport read RouteShaper0.min_path
   (the naming service is $naming). Ctrl-C stops everything.
EOM
  wait "$launch_pid" || true
  launch_pid=
  exit 0
fi

echo "== stopping"
"$bin/morlet-launch" stop "$out/route.launch" >/dev/null
wait "$launch_pid" || true
launch_pid=
tail -n 8 "$out/logs/launch.out" | sed 's/^/   /'
