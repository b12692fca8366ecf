#!/usr/bin/env bash
# Lays out the tree supervision.launch runs in:
#
#   DEST/supervision.launch, DEST/logs/
#   DEST/work/             working directory of every process (sound.wav)
#   DEST/script/control/   task scripts (stand-ins)
#   DEST/scripts/          the battery-alert script (stand-in)
#   DEST/power/            voltage profiles of the simulated supply
#
# The tree is a copy, so the stand-ins' logs and outcome files stay in it.
# The copy of supervision.launch gets the naming service given and, when
# a profile is given, that profile (a file copied into DEST/power/) for
# the power monitor.
#
# usage: make-run-tree.sh DEST [NAMING_HOST:PORT] [PROFILE]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
dest="$1"
naming="${2:-}"
profile="${3:-}"

mkdir -p "$dest/logs" "$dest/work"
dest="$(cd "$dest" && pwd)"
cp "$here/work/sound.wav" "$dest/work/"
rm -rf "$dest/script" "$dest/scripts" "$dest/power"
cp -R "$here/script" "$here/scripts" "$here/power" "$dest/"
cp "$here/supervision.launch" "$dest/supervision.launch.new"
if [ -n "$naming" ]; then
  sed -i "s/^naming: .*/naming: $naming/" "$dest/supervision.launch.new"
fi
if [ -n "$profile" ]; then
  name="$(basename "$profile")"
  cp "$profile" "$dest/power/$name"
  sed -i "s|^power.config.PowerMonitor.usb: .*|power.config.PowerMonitor.usb: simulated:../power/$name|" \
    "$dest/supervision.launch.new"
fi
mv "$dest/supervision.launch.new" "$dest/supervision.launch"
