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
# more than one job its test suites are dealt out to that many processes run side by side, each
# suite whole to one of them (a suite's tests share what it sets up once, such as the planted
# song's mix: split, each process would make it again), the longest first, each to the process
# with the least so far. A suite's cost is its time in the plain build's last ctest run (its
# Testing/Temporary/CTestCostData.txt: scripts/test.sh runs ctest before the sanitizers), else
# tests/long-tests.txt's, else half a second a test. A process gets its list of test names in a flag file, so a child process a test
# starts inherits nothing of it; the run fails when any of them does. Two suites run at once in two
# processes, as in ctest.
# The services' suite stays one process: its tests bound in time real work on other threads and
# processes (whisper.cpp transcribing, a program's exit, TLS and HTTP exchanges), which the
# instrumentation already stretches; a second process beside them on the same cores would take
# them nearer their bounds. The other suites' runs are mostly their own computation.
run_suite() {   # executable, gtest arguments...
  local exe="$1" shards="$jobs" status=0 rc i parts others=() pids=()
  shift
  [ "$(basename "$exe")" != test_services ] || shards=1
  if [ "$shards" -gt 1 ]; then
    parts="$(mktemp -d "${TMPDIR:-/tmp}/quorven-shards.XXXXXX")"
    "$exe" --gtest_list_tests "$@" >"$parts/list" || { rm -rf "$parts"; return 1; }
    awk -v n="$shards" -v dir="$parts" -v costs="$here/tests/long-tests.txt" \
        -v timings="${QUORVEN_BUILD_DIR:-$here/build}/Testing/Temporary/CTestCostData.txt" '
      BEGIN {
        while ((getline line <costs) > 0) if (line ~ /^[0-9]+ [^ ]+$/) { split(line, f, " "); cost[f[2]] = f[1] }
        while ((getline line <timings) > 0 && line != "---") if (split(line, f, " ") == 3) cost[f[1]] = f[3] }
      /^[^ ]/ { suite = $1; sub(/\.$/, "", suite) }
      /^  [^ ]/ && suite !~ /(^|\/)DISABLED_/ && $1 !~ /^DISABLED_/ {
        if (!(suite in count)) order[++k] = suite
        count[suite]++; names[suite] = names[suite] ":" suite "." $1 }
      END {
        for (i = 1; i <= k; ++i) weight[order[i]] = (order[i] in cost) ? cost[order[i]] : count[order[i]] * 0.5
        for (i = 1; i <= k; ++i) for (j = i + 1; j <= k; ++j)
          if (weight[order[j]] > weight[order[i]]) { t = order[i]; order[i] = order[j]; order[j] = t }
        if (n > k) n = k
        for (i = 1; i <= k; ++i) {
          least = 1
          for (j = 2; j <= n; ++j) if (load[j] < load[least]) least = j
          load[least] += weight[order[i]]; part[least] = part[least] names[order[i]]; tests[least] += count[order[i]] }
        for (j = 1; j <= n; ++j) {
          print "--gtest_filter=" substr(part[j], 2) >(dir "/flags." j); print tests[j] >(dir "/count." j) } }' "$parts/list"
    shards="$(find "$parts" -name 'flags.*' | wc -l)"
    [ "$shards" -gt 1 ] || rm -rf "$parts"
  fi
  if [ "$shards" -le 1 ]; then
    "$exe" --gtest_brief=1 "$@"
    return
  fi
  for arg in "$@"; do [[ "$arg" == --gtest_filter=* ]] || others+=("$arg"); done
  for ((i = 1; i <= shards; ++i)); do
    "$exe" --gtest_brief=1 "${others[@]}" --gtest_flagfile="$parts/flags.$i" >"$parts/out.$i" 2>&1 &
    pids+=("$!")
  done
  for ((i = 1; i <= shards; ++i)); do
    wait "${pids[$((i - 1))]}" || { rc=$?; [ "$status" -ne 0 ] || status=$rc; }
    echo "[sanitize] part $i of $shards ($(cat "$parts/count.$i") tests):"
    cat "$parts/out.$i"
  done
  rm -rf "$parts"
  return "$status"
}
for suite in "${suites[@]}"; do
  echo "[sanitize] $sanitizer: $suite"
  timed "sanitize $sanitizer: run $suite${1:+ (filtered)}" run_suite "$build/tests/$suite" "$@"
done
