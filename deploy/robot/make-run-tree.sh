#!/usr/bin/env bash
# Lays out the tree robot.launch runs in:
#
#   DEST/robot.launch, DEST/logs/
#   DEST/etc/data/mapdata/robot        -> deploy/maps (the map components' default map directory)
#   DEST/run/gui/{regionatlas,riskgrid,dijkstra} -> BUILD/bin/map_viewer (their default viewers)
#   DEST/run/ceiling/rotMarveskCeiling.BMP   the ceiling map over the park's south-west,
#                                      made by BUILD/bin/ceilinggen (2700 x 2400 pixels of 0.05 m)
#   DEST/run/motion/VemmetVt2.conf     the drive unit's side file
#   DEST/run/items/                    the item finder's templates and frame sequence (deploy/items)
#   DEST/run/supervision/              a copy of deploy/supervision's work/, script/, scripts/, power/
#   DEST/run/{maps,planner,shaper,pose,follower,converters,camera,locator,arm}/
#
# The copy of robot.launch gets the naming service given, the overhead
# locator's shared-memory key when one is given, and UDP ports for the
# three map viewers that are free when the tree is laid out.
#
# usage: make-run-tree.sh BUILD_DIR DEST [NAMING_HOST:PORT] [SHARED_KEY]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
if [ $# -lt 2 ]; then
  echo "usage: $0 BUILD_DIR DEST [NAMING_HOST:PORT] [SHARED_KEY]" >&2
  exit 2
fi
[ -d "$1" ] || { echo "make-run-tree.sh: build directory '$1' does not exist" >&2; exit 1; }
build="$(cd "$1" && pwd)"
dest="$2"
naming="${3:-}"
shared_key="${4:-}"
if [ -n "$shared_key" ] && ! [[ "$shared_key" =~ ^[1-9][0-9]{0,9}$ && "$shared_key" -le 2147483647 ]]; then
  echo "make-run-tree.sh: the shared-memory key must be a number from 1 to 2147483647, not '$shared_key'" >&2
  exit 2
fi

mkdir -p "$dest"
dest="$(cd "$dest" && pwd)"
mkdir -p "$dest/logs" "$dest/etc/data/mapdata" "$dest/run/gui"
for dir in maps planner shaper pose motion follower converters camera locator items arm ceiling supervision; do
  mkdir -p "$dest/run/$dir"
done
ln -sfn "$root/deploy/maps" "$dest/etc/data/mapdata/robot"
for viewer in regionatlas riskgrid dijkstra; do ln -sfn "$build/bin/map_viewer" "$dest/run/gui/$viewer"; done
cp "$root/deploy/route/VemmetVt2.conf" "$dest/run/motion/VemmetVt2.conf"
for photo in photo1.bmp photo2.bmp photo3.bmp photo4.bmp; do ln -sfn "$root/deploy/items/$photo" "$dest/run/items/$photo"; done
ln -sfn "$root/deploy/items/frames" "$dest/run/items/frames"
for part in work script scripts power; do
  rm -rf "${dest:?}/run/supervision/$part"
  cp -r "$root/deploy/supervision/$part" "$dest/run/supervision/$part"
done
if [ ! -s "$dest/run/ceiling/rotMarveskCeiling.BMP" ]; then
  "$build/bin/ceilinggen" --map 2700x2400 "$dest/run/ceiling" >/dev/null
fi

if [ -n "$naming" ]; then
  sed "s/^naming: .*/naming: $naming/" "$here/robot.launch" > "$dest/robot.launch.new"
else
  cp "$here/robot.launch" "$dest/robot.launch.new"
fi
if [ -n "$shared_key" ]; then
  echo "locator.config.OverheadLocator.shared_key: $shared_key" >> "$dest/robot.launch.new"
fi
# shellcheck source=../lib/launch-job.sh
source "$root/deploy/lib/launch-job.sh"
job_viewer_ports "$dest/robot.launch.new"

mv "$dest/robot.launch.new" "$dest/robot.launch"
