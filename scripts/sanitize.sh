#!/usr/bin/env bash
# Builds test suites with sanitizers (our own code only; the JUCE library stays as it is) in one
# build folder per sanitizer set and runs each suite. Exits non-zero on a failed test or a report.
#   scripts/sanitize.sh address,undefined test_dsp test_rules [-- gtest arguments...]
#                                                 memory errors, leaks, undefined behaviour
#   scripts/sanitize.sh thread test_hub [-- gtest arguments...]   data races, lock order
#   scripts/sanitize.sh assertions test_look [-- gtest arguments...]
#                                                 a Debug build whose framework assertions end
#                                                 the process (JUCE included, no sanitizer)
# QUORVEN_JOBS sets the number of parallel compile jobs (default: every core).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
jobs="${QUORVEN_JOBS:-$(nproc)}"
sanitizer="${1:?sanitizers as -fsanitize= takes them: address,undefined or thread; or assertions}"
shift
suites=()
while [ $# -gt 0 ] && [ "$1" != "--" ]; do
  suites+=("$1")
  shift
done
[ $# -gt 0 ] && shift
[ ${#suites[@]} -gt 0 ] || { echo "sanitize: name at least one test suite, e.g. test_dsp" >&2; exit 2; }
build="$here/build-sanitize-${sanitizer//,/-}"
source "$here/scripts/stages.sh"

if [ "$sanitizer" = assertions ]; then
  cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    -DQUORVEN_FATAL_ASSERTIONS=ON -DQUORVEN_BENCH=OFF -DQUORVEN_PLUGIN=OFF >/dev/null
else
  cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DQUORVEN_SANITIZER="$sanitizer" -DQUORVEN_BENCH=OFF >/dev/null
fi
timed "sanitize $sanitizer: build ${suites[*]}" cmake --build "$build" --target "${suites[@]}" -j"$jobs"

# halt_on_error: the first report fails the run. TSan's exitcode makes a reported race a
# failure even when every assertion passed; second_deadlock_stack helps read lock-order reports.
export ASAN_OPTIONS="${ASAN_OPTIONS:-halt_on_error=1:abort_on_error=0:detect_leaks=1:strict_string_checks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}"
export TSAN_OPTIONS="halt_on_error=1 exitcode=66 second_deadlock_stack=1 ${TSAN_OPTIONS:-}"
# A suite's run is one process, so on its own it keeps one core busy however many there are. With
# more than one job the tests the arguments pick are dealt out in turn to that many processes run
# side by side (a list of test names each, given in a flag file, so a child process a test starts
# inherits nothing of it); the run fails when any of them does. Two tests of one suite may run at
# once in two processes, as two suites do in ctest: each test makes its own temporary files.
# The services' suite stays one process: its tests bound in time real work on other threads and
# processes (whisper.cpp transcribing, a program's exit, TLS and HTTP exchanges), which the
# instrumentation already stretches; a second process beside them on the same cores would take
# them nearer their bounds. The other suites' runs are mostly their own computation.
run_suite() {   # executable, gtest arguments...
  local exe="$1" shards="$jobs" picked status=0 i
  shift
  [ "$(basename "$exe")" != test_services ] || shards=1
  if [ "$shards" -gt 1 ]; then
    picked="$("$exe" --gtest_list_tests "$@" | awk '
      /^[^ ]/ { suite = $1 } /^  [^ ]/ && suite !~ /(^|\/)DISABLED_/ && $1 !~ /^DISABLED_/ { print suite $1 }')" || return
    [ "$(printf '%s\n' "$picked" | grep -c .)" -ge 2 ] || shards=1
  fi
  if [ "$shards" -le 1 ]; then
    "$exe" --gtest_brief=1 "$@"
    return
  fi
  local others=() parts pids=() rc
  for arg in "$@"; do [[ "$arg" == --gtest_filter=* ]] || others+=("$arg"); done
  parts="$(mktemp -d "${TMPDIR:-/tmp}/quorven-shards.XXXXXX")"
  for ((i = 0; i < shards; ++i)); do
    printf '%s\n' "$picked" | awk -v n="$shards" -v i="$i" '(NR - 1) % n == i' | paste -sd: \
      | sed 's/^/--gtest_filter=/' >"$parts/flags.$i"
    "$exe" --gtest_brief=1 "${others[@]}" --gtest_flagfile="$parts/flags.$i" >"$parts/out.$i" 2>&1 &
    pids+=("$!")
  done
  for ((i = 0; i < shards; ++i)); do
    wait "${pids[$i]}" || { rc=$?; [ "$status" -ne 0 ] || status=$rc; }
    echo "[sanitize] part $((i + 1)) of $shards ($(tr ':' '\n' <"$parts/flags.$i" | grep -c .) tests):"
    cat "$parts/out.$i"
  done
  rm -rf "$parts"
  return "$status"
}
for suite in "${suites[@]}"; do
  echo "[sanitize] $sanitizer: $suite"
  timed "sanitize $sanitizer: run $suite${1:+ (filtered)}" run_suite "$build/tests/$suite" "$@"
done
