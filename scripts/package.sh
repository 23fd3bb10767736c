#!/usr/bin/env bash
# Builds the program for shipping and packs it with CPack:
#   build-package/kalmira_<version>_<arch>.deb, kalmira-<version>-1.<arch>.rpm and
#   kalmira-<version>-linux-<arch>.tar.gz
# Arguments go to the configuration, e.g. a launcher archive of one's own:
#   bash scripts/package.sh -DKALMIRA_LAUNCHER_JAR=/path/to/launcher.jar
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

bash scripts/setup.sh
cmake --preset package "$@" >/dev/null
cmake --build --preset package -j "$(nproc)"
(cd build-package && cpack --config CPackConfig.cmake)
ls -l build-package/*.deb build-package/*.rpm build-package/*.tar.gz
