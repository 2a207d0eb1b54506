#!/usr/bin/env bash
# Builds the DSP engine tests with AddressSanitizer (our own code only; JUCE stays as it is)
# in a folder of their own and runs them. Extra arguments go to the test binary
# (e.g. --gtest_filter='CompEngine*'). Exits non-zero on a failed test or a sanitizer report.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${QUORVEN_SANITIZE_DSP_DIR:-$here/build-sanitize-dsp}"

cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DQUORVEN_SANITIZER=address -DQUORVEN_BENCH=OFF >/dev/null
cmake --build "$build" --target test_dsp -j"$(nproc)"

# halt_on_error: the first report fails the run; leak checks stay on.
export ASAN_OPTIONS="${ASAN_OPTIONS:-halt_on_error=1:abort_on_error=0:detect_leaks=1:strict_string_checks=1}"
"$build/tests/test_dsp" "$@"
