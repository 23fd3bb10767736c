#!/usr/bin/env bash
# Formats every C and C++ source of the project with clang-format 16 (.clang-format), or with
# --check only reports the files that differ and fails when there are any.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
mapfile -t files < <(git ls-files '*.c' '*.cpp' '*.hpp' '*.h' | grep -v '^web/')
if [[ ${1:-} == --check ]]; then
  clang-format-16 --dry-run --Werror "${files[@]}"
else
  clang-format-16 -i "${files[@]}"
fi
