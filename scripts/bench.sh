#!/usr/bin/env bash
# Builds the default configuration and runs every benchmark (executables named *_bench under
# build/bench), printing their figures. Not part of the test run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/setup.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)"
status=0
while IFS= read -r bench; do
  echo "== $(basename "$bench")"
  "$bench" || status=1
done < <(find build/bench -type f -perm -u+x -name '*_bench' | sort)
exit $status
