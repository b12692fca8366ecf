#!/usr/bin/env bash
# Lays out the tree route.launch runs in:
#
#   DEST/route.launch, DEST/logs/
#   DEST/etc/data/mapdata/robot      -> deploy/maps   (the map components' default map directory)
#   DEST/run/gui/{regionatlas,riskgrid,dijkstra} -> BUILD/bin/map_viewer   (their default viewers)
#   DEST/run/{maps,planner,shaper,motion,pose}/      working directories
#   DEST/run/motion/VemmetVt2.conf   the drive unit's side file
#
# The copy of route.launch gets the naming service given and UDP ports for
# the three map viewers that are free when the tree is laid out, so that
# two systems on one machine never send to each other's viewers.
#
# usage: make-run-tree.sh BUILD_DIR DEST [NAMING_HOST:PORT]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="$(cd "$1" && pwd)"
dest="$2"
naming="${3:-}"

mkdir -p "$dest"
dest="$(cd "$dest" && pwd)"
mkdir -p "$dest/logs" "$dest/etc/data/mapdata" "$dest/run/gui"
for dir in maps planner shaper motion pose; do mkdir -p "$dest/run/$dir"; done
ln -sfn "$root/deploy/maps" "$dest/etc/data/mapdata/robot"
for viewer in regionatlas riskgrid dijkstra; do ln -sfn "$build/bin/map_viewer" "$dest/run/gui/$viewer"; done
cp "$here/VemmetVt2.conf" "$dest/run/motion/VemmetVt2.conf"
if [ -n "$naming" ]; then
  sed "s/^naming: .*/naming: $naming/" "$here/route.launch" > "$dest/route.launch.new"
else
  cp "$here/route.launch" "$dest/route.launch.new"
fi

# shellcheck source=../lib/launch-job.sh
source "$root/deploy/lib/launch-job.sh"
job_viewer_ports "$dest/route.launch.new"

mv "$dest/route.launch.new" "$dest/route.launch"
