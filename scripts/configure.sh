#!/usr/bin/env bash
# configure.sh PRESET: configures the build of a CMake preset, quietly. Where
# ccache is installed the compilers run through it, so that sources already
# compiled once (in another clone, or before a fresh checkout) are not compiled
# again.
set -euo pipefail
cd "$(dirname "$0")/.."
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake --preset "$1" "${launcher[@]}" >/dev/null
