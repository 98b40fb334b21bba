#!/usr/bin/env bash
# Builds the project and runs the main job.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "${FOLIO_JOBS:-2}"
# The classroom server on port 9100 with room 1, in the foreground; Ctrl-C stops it.
exec build/default/tools/strongboxd/strongboxd --port 9100 --room 1
