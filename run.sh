#!/usr/bin/env bash
# The system's main job: bring up the route-planning road, send a goal and
# show the planned route. Installs and builds whatever is missing first.
set -euo pipefail
cd "$(dirname "$0")"

scripts/setup.sh

echo "run.sh: the route demo does not run yet. Built so far: the record definitions"
echo "with their generated code and tests. The middleware, the components and the"
echo "deployment that this command will start are still to come (see README.md)."
exit 2
