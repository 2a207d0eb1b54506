#!/usr/bin/env bash
# Builds test_hub with ThreadSanitizer (our code only; the JUCE library stays uninstrumented)
# in its own build folder and runs it. Exits non-zero on a failed test or a reported race.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${QUORVEN_TSAN_BUILD_DIR:-$here/build-hub-tsan}"

cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DQUORVEN_SANITIZER=thread -DQUORVEN_BENCH=OFF >/dev/null
cmake --build "$build" --target test_hub -j"$(nproc)"

# halt_on_error: the first race fails the run; exitcode: a reported race is a failure even
# when every assertion passed. second_deadlock_stack helps read lock-order reports.
export TSAN_OPTIONS="halt_on_error=1 exitcode=66 second_deadlock_stack=1 ${TSAN_OPTIONS:-}"
"$build/tests/test_hub" "$@"
