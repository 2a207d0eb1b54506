#!/usr/bin/env bash
# Configures and builds QUORVEN (Release) in ./build, or in the folder given as $QUORVEN_BUILD_DIR,
# with $QUORVEN_JOBS parallel jobs (default: every core).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${QUORVEN_BUILD_DIR:-$here/build}"
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release "$@" >/dev/null
cmake --build "$build" -j"${QUORVEN_JOBS:-$(nproc)}"
