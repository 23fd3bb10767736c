#!/usr/bin/env bash
# Builds the libFuzzer targets with clang 16 (installed here when missing) and runs each for
# FUZZ_SECONDS (default 60) on a scratch copy of its committed corpus. New findings are left in
# build-fuzz/findings/<target>/; copy the ones worth keeping into the target's corpus folder.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/setup.sh
if ! command -v clang++-16 >/dev/null || ! dpkg-query -W -f='${Status}' libclang-rt-16-dev 2>/dev/null | grep -q 'ok installed'; then
  sudo_cmd=""; [[ $(id -u) -ne 0 ]] && sudo_cmd="sudo"
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq --no-install-recommends clang-16 libclang-rt-16-dev >/dev/null
fi
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(nproc)" --target settings_reader_fuzz catalogue_fuzz fuzz_archive_tar_gz fuzz_archive_zip \
  fuzz_archive_deflate64

seconds=${FUZZ_SECONDS:-60}
run() {  # target, corpus, extra options...
  local target=$1 corpus=$2; shift 2
  local work=build-fuzz/work/$target findings=build-fuzz/findings/$target
  rm -rf "$work"; mkdir -p "$work" "$findings"
  cp -r "$corpus"/. "$work"/
  echo "== $target ($seconds s)"
  "$(find build-fuzz/fuzz -type f -name "$target" | head -n 1)" -max_total_time="$seconds" \
    -artifact_prefix="$findings/" "$@" "$work" 2>&1 | grep -E '^#[0-9]+.*DONE|ERROR|SUMMARY' || true
}
run settings_reader_fuzz fuzz/config/corpus -dict=fuzz/config/json.dict
run catalogue_fuzz fuzz/download/corpus -dict=fuzz/download/catalogue.dict
run fuzz_archive_tar_gz fuzz/archive/corpus/tar_gz
run fuzz_archive_zip fuzz/archive/corpus/zip
run fuzz_archive_deflate64 fuzz/archive/corpus/deflate64
