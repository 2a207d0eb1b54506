#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test. Exits non-zero on any failure.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$here/scripts/setup.sh"
bash "$here/scripts/build.sh"
build="${QUORVEN_BUILD_DIR:-$here/build}"

# Engine tests again under AddressSanitizer (our code only), when the script exists.
if [ -x "$here/scripts/sanitize-dsp.sh" ] || [ -f "$here/scripts/sanitize-dsp.sh" ]; then
  bash "$here/scripts/sanitize-dsp.sh"
fi

cd "$build"
ctest --output-on-failure -j"$(nproc)" --timeout 600
