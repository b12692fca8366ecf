#!/usr/bin/env bash
# Runs the localisation loop once on the sample ceiling video, stops it when
# the video has ended, and draws the tracked trajectory beside the true one
# over the ceiling map:
#
#   OUT/run/locator/trajectory.dat   the overhead locator's log
#   OUT/ceiling_loop.png             the picture (ceilingplot)
#   OUT/logs/, OUT/launch.out        every process's output
#
# usage: run-ceiling.sh BUILD_DIR [OUT]      (OUT: BUILD_DIR/ceiling)
#
# The run has its own naming service on a loopback port that is free when
# it starts. Every wait has a time-out and says what it waited for.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
if [ $# -lt 1 ] || [ "${1:0:1}" = "-" ]; then
  echo "usage: $0 BUILD_DIR [OUT]" >&2
  exit 2
fi
[ -d "$1" ] || { echo "run-ceiling.sh: build directory '$1' does not exist" >&2; exit 1; }
build="$(cd "$1" && pwd)"
out="${2:-$build/ceiling}"
bin="$build/bin"
for program in morlet-launch morlet-manager servo_sim FrameGrabberComp ceilingplot; do
  [ -x "$bin/$program" ] || { echo "run-ceiling.sh: $bin/$program is not built" >&2; exit 1; }
done

# shellcheck source=../lib/launch-job.sh
source "$here/../lib/launch-job.sh"
port=$(job_free_ports tcp 1)
"$here/make-run-tree.sh" "$build" "$out" "127.0.0.1:$port"
out="$(cd "$out" && pwd)"
rm -f "$out/launch.out" "$out/logs/"*.log

# Waits until a command succeeds: wait_for WHAT LIMIT_S COMMAND...
wait_for() {
  local what="$1" limit="$2"
  shift 2
  local deadline=$((SECONDS + limit))
  until "$@"; do
    if ((SECONDS >= deadline)); then
      echo "run-ceiling.sh: waited ${limit} s for $what in vain; see $out/launch.out and $out/logs/" >&2
      return 1
    fi
    sleep 0.2
  done
}

"$bin/morlet-launch" --end-with-parent "$out/ceiling.launch" >> "$out/launch.out" 2>&1 &
launcher=$!
stop() {
  if kill -0 "$launcher" 2> /dev/null; then
    "$bin/morlet-launch" stop "$out/ceiling.launch" > /dev/null 2>&1 || kill "$launcher" 2> /dev/null || true
    wait "$launcher" 2> /dev/null || true
  fi
}
trap stop EXIT
trap 'exit 130' INT TERM

up() { grep -q "is running" "$out/launch.out" 2> /dev/null || ! kill -0 "$launcher" 2> /dev/null; }
wait_for "the system to come up" 180 up
kill -0 "$launcher" 2> /dev/null || { echo "run-ceiling.sh: the system did not come up:" >&2; cat "$out/launch.out" >&2; exit 1; }
echo "run-ceiling.sh: the loop is running (naming service 127.0.0.1:$port); the video lasts 10 s"

# The grabber says "Not Frame" once the video has ended.
ended() { grep -q "Not Frame" "$out/logs/camera.log" 2> /dev/null; }
wait_for "the end of the video" 120 ended
sleep 1  # the locator's last publications of the last frame
stop
trap - EXIT

"$bin/ceilingplot" "$here/rotMarveskCeiling.BMP" "$here/ceiling_trajectory.txt" "$out/run/locator/trajectory.dat" \
  "$out/ceiling_loop.png"
