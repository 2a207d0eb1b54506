#!/usr/bin/env bash
# Installs what is missing, builds everything, and starts the main program QUORVEN (on a virtual
# display under xvfb-run when there is none).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$here/scripts/setup.sh"
bash "$here/scripts/build.sh"
build="${QUORVEN_BUILD_DIR:-$here/build}"
app="$(find "$build" -type f -name QUORVEN -perm -u+x 2>/dev/null | head -n 1)"
if [ -n "$app" ]; then
  # A machine without a display (a server, CI) runs it on a virtual one.
  if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    if command -v xvfb-run >/dev/null 2>&1; then
      exec xvfb-run -a "$app" "$@"
    fi
    echo "No display to show QUORVEN on, and xvfb-run is missing (scripts/setup.sh installs it)." >&2
    exit 1
  fi
  exec "$app" "$@"
fi
echo "The standalone program QUORVEN is not built yet; everything that exists (libraries, tests, benchmarks) was built in $build."
