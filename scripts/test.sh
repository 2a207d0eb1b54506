#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test. Exits non-zero on any failure.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$here/scripts/setup.sh"
bash "$here/scripts/build.sh"
build="${QUORVEN_BUILD_DIR:-$here/build}"

# Suites that run again under a sanitizer (our code only), each in its own build folder:
# the engines under AddressSanitizer, the hub's concurrency under ThreadSanitizer.
bash "$here/scripts/sanitize.sh" address test_dsp
bash "$here/scripts/sanitize.sh" thread test_hub

cd "$build"
ctest --output-on-failure -j"$(nproc)" --timeout 600
