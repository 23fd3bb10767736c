#!/usr/bin/env bash
# Installs what building, running and testing need on Debian 12. Idempotent and quiet when
# everything is already present.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config g++
  libgtest-dev libgmock-dev libbenchmark-dev
  libisal-dev libbrotli-dev libcurl4-openssl-dev libssl-dev nlohmann-json3-dev libarchive-dev liblzma-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev
  default-jdk-headless
  python3 openssl e2fsprogs xfsprogs
  xvfb xauth x11-utils xdotool imagemagick
  chromium libarchive-tools p7zip-full zstd
  librsvg2-bin desktop-file-utils appstream lintian devscripts man-db groff-base rpm rpmlint rpm2cpio cpio
  python3-gi gir1.2-gtk-3.0
  clang-format-16
  nodejs npm
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
# node and npm may come from outside Debian's packages on some machines; accept those.
if command -v node >/dev/null && command -v npm >/dev/null; then
  filtered=()
  for p in "${missing[@]}"; do [[ $p == nodejs || $p == npm ]] || filtered+=("$p"); done
  missing=("${filtered[@]+"${filtered[@]}"}")
fi

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  sudo_cmd=""; [[ $(id -u) -ne 0 ]] && sudo_cmd="sudo"
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The page's npm packages, from the lock file, when the page exists and they are missing or stale.
root=$(cd "$(dirname "$0")/.." && pwd)
if [[ -f $root/web/package-lock.json ]]; then
  stamp=$root/web/node_modules/.package-lock.json
  if [[ ! -f $stamp || $root/web/package-lock.json -nt $stamp ]]; then
    (cd "$root/web" && npm ci --no-audit --no-fund --loglevel=error >/dev/null)
  fi
fi
