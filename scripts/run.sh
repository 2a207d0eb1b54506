#!/usr/bin/env bash
# Installs what is missing, builds everything, and starts the main program.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$here/scripts/setup.sh"
bash "$here/scripts/build.sh"
build="${QUORVEN_BUILD_DIR:-$here/build}"
app="$(find "$build" -type f -name QUORVEN -perm -u+x 2>/dev/null | head -n 1)"
if [ -n "$app" ]; then
  exec "$app" "$@"
fi
echo "The standalone program QUORVEN is not built yet; everything that exists (libraries, tests, benchmarks) was built in $build."
