#!/usr/bin/env bash
# Installs what is missing, builds the normal and the AddressSanitizer+UBSan configurations and runs
# every test in both, then builds and runs the tests of the code on several threads under
# ThreadSanitizer.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

bash scripts/setup.sh

echo "== format"
bash scripts/format.sh --check

jobs=$(nproc)
for preset in default asan tsan; do
  echo "== build ($preset)"
  cmake --preset "$preset" -DKALMIRA_WERROR=ON >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
done
for preset in default asan tsan; do
  echo "== tests ($preset)"
  ctest --preset "$preset" -j "$jobs" --timeout 600
done
