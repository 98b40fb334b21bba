#!/usr/bin/env bash
# Builds and runs every test: the default preset, then the sanitizer preset, then
# the fuzz targets under libFuzzer for a short while. Installs what is missing first.
set -euo pipefail
cd "$(dirname "$0")"

scripts/install-deps.sh

export QT_QPA_PLATFORM=offscreen
jobs=${FOLIO_JOBS:-2}
presets=${FOLIO_PRESETS:-"default asan fuzz"}

for preset in $presets; do
  echo "== preset $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" --timeout 600
done
echo "== all tests passed"
