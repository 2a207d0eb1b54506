#!/usr/bin/env bash
# Builds one test suite with a sanitizer (our own code only; the JUCE library stays as it is)
# in a build folder of its own and runs it. Exits non-zero on a failed test or a report.
#   scripts/sanitize.sh address test_dsp [gtest arguments...]   engines: memory errors, leaks
#   scripts/sanitize.sh thread  test_hub [gtest arguments...]   hub: data races, lock order
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
sanitizer="${1:?sanitizer: address or thread}"
suite="${2:?test suite target, e.g. test_dsp}"
shift 2
build="$here/build-sanitize-$sanitizer"

cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DQUORVEN_SANITIZER="$sanitizer" -DQUORVEN_BENCH=OFF >/dev/null
cmake --build "$build" --target "$suite" -j"$(nproc)"

# halt_on_error: the first report fails the run. TSan's exitcode makes a reported race a
# failure even when every assertion passed; second_deadlock_stack helps read lock-order reports.
export ASAN_OPTIONS="${ASAN_OPTIONS:-halt_on_error=1:abort_on_error=0:detect_leaks=1:strict_string_checks=1}"
export TSAN_OPTIONS="halt_on_error=1 exitcode=66 second_deadlock_stack=1 ${TSAN_OPTIONS:-}"
"$build/tests/$suite" "$@"
