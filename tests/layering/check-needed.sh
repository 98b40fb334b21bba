#!/usr/bin/env bash
# check-needed.sh FILE PATTERN [FILE PATTERN ...]
# Fails when a library that FILE names as needed (its dynamic section, as
# readelf shows it, whichever paths the loader would take) matches PATTERN (an
# extended regular expression).
set -uo pipefail
(($# >= 2 && $# % 2 == 0)) || { echo "usage: check-needed.sh FILE PATTERN [FILE PATTERN ...]" >&2; exit 2; }
status=0
while (($#)); do
  file=$1 pattern=$2
  shift 2
  if ! needed=$(readelf -d "$file" 2>&1); then
    echo "$file: readelf failed: $needed"
    status=1
    continue
  fi
  needed=$(sed -nE 's/.*\(NEEDED\).*\[(.*)\]$/\1/p' <<<"$needed")
  echo "$(basename "$file") needs: $(tr '\n' ' ' <<<"$needed")"
  if bad=$(grep -E "$pattern" <<<"$needed"); then
    echo "$(basename "$file") must not need $(tr '\n' ' ' <<<"$bad")(pattern $pattern)"
    status=1
  fi
done
exit $status
