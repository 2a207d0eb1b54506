#!/usr/bin/env bash
# Installs what is missing, builds everything, and starts the main program QUORVEN (on a virtual
# display under xvfb-run when there is none). QUORVEN_RUN_PREBUILT=1 skips the installing and
# the building and starts what the build folder holds (the program's own test does so).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
if [ "${QUORVEN_RUN_PREBUILT:-}" != "1" ]; then
  bash "$here/scripts/setup.sh"
  bash "$here/scripts/build.sh"
fi
build="${QUORVEN_BUILD_DIR:-$here/build}"
app="$(find "$build" -type f -name QUORVEN -perm -u+x 2>/dev/null | head -n 1)"
if [ -n "$app" ]; then
  # A machine without a display (a server, CI) runs it on a virtual one.
  if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    if command -v xvfb-run >/dev/null 2>&1; then
      echo "No display here: QUORVEN's window is on a virtual screen (xvfb-run)."
      exec xvfb-run -a "$app" "$@"
    fi
    echo "No display to show QUORVEN on, and xvfb-run is missing (scripts/setup.sh installs it)." >&2
    exit 1
  fi
  exec "$app" "$@"
fi
echo "The standalone program QUORVEN is not built yet; everything that exists (libraries, tests, benchmarks) was built in $build."
