#!/usr/bin/env bash
# Lays out the tree ceiling.launch runs in:
#
#   DEST/ceiling.launch, DEST/logs/
#   DEST/run/motion/VemmetVt2.conf             the drive unit's side file
#   DEST/run/locator/rotMarveskCeiling.BMP     -> deploy/ceiling (the locator's default map name)
#   DEST/run/camera/ceiling.avi                -> deploy/ceiling (the grabber's frame source)
#
# usage: make-run-tree.sh BUILD_DIR DEST [NAMING_HOST:PORT]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
if [ $# -lt 2 ]; then
  echo "usage: $0 BUILD_DIR DEST [NAMING_HOST:PORT]" >&2
  exit 2
fi
[ -d "$1" ] || { echo "make-run-tree.sh: build directory '$1' does not exist" >&2; exit 1; }
dest="$2"
naming="${3:-}"

mkdir -p "$dest"
dest="$(cd "$dest" && pwd)"
mkdir -p "$dest/logs" "$dest/run/motion" "$dest/run/locator" "$dest/run/camera"
cp "$root/deploy/route/VemmetVt2.conf" "$dest/run/motion/VemmetVt2.conf"
ln -sfn "$here/rotMarveskCeiling.BMP" "$dest/run/locator/rotMarveskCeiling.BMP"
ln -sfn "$here/ceiling.avi" "$dest/run/camera/ceiling.avi"
if [ -n "$naming" ]; then
  sed "s/^naming: .*/naming: $naming/" "$here/ceiling.launch" > "$dest/ceiling.launch"
else
  cp "$here/ceiling.launch" "$dest/ceiling.launch"
fi
