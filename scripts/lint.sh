#!/usr/bin/env bash
# Runs clang-tidy (the checks in .clang-tidy) over every translation unit of the project in the
# default build's compile_commands.json, and clang-format's check over every source file. Installs
# clang-tidy 16 when missing. Exits non-zero on any finding.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

if ! command -v run-clang-tidy-16 >/dev/null || ! command -v clang-format-16 >/dev/null; then
  sudo_cmd=""; [[ $(id -u) -ne 0 ]] && sudo_cmd="sudo"
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq --no-install-recommends clang-tidy-16 clang-format-16 >/dev/null
fi

if [[ ! -f build/compile_commands.json ]]; then
  bash scripts/setup.sh
  cmake --preset default >/dev/null
  cmake --build --preset default -j "$(nproc)"
fi

bash scripts/format.sh --check
# Our own C++ sources only: generated asset tables, third-party code and the small C helpers are
# left out.
run-clang-tidy-16 -quiet -p build -j "$(nproc)" "$root/(src|tests|bench|tools)/.*\.cpp$" 2>&1 |
  grep -v '^[0-9]* warnings generated' | tee build/lint.log
! grep -q 'warning:\|error:' build/lint.log
