#!/usr/bin/env bash
# Builds and runs the tests. Installs what is missing first.
#   ./test.sh         the default preset: the quick check after a change
#   ./test.sh --all   then the sanitizer preset (asan), and the fuzz targets under
#                     libFuzzer for a short while (fuzz): what CI runs
# FOLIO_JOBS sets the build's parallel jobs (2 unless given); ccache is used
# where it is installed (scripts/configure.sh).
set -euo pipefail
cd "$(dirname "$0")"

presets=(default)
case ${1:-} in
  "") ;;
  --all) presets=(default asan fuzz) ;;
  -h | --help)
    sed -n '2,7p' "$0" | sed 's/^# \{0,1\}//'
    exit 0
    ;;
  *)
    echo "test.sh: unknown argument $1 (--all runs every preset)" >&2
    exit 2
    ;;
esac

scripts/install-deps.sh

export QT_QPA_PLATFORM=offscreen
jobs=${FOLIO_JOBS:-2}

for preset in "${presets[@]}"; do
  echo "== preset $preset"
  scripts/configure.sh "$preset"
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" --timeout 600
done
echo "== all tests passed (${presets[*]})"
