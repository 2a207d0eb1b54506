#!/usr/bin/env bash
# Builds the fuzz targets under tests/fuzz/ (libFuzzer with AddressSanitizer and
# UndefinedBehaviorSanitizer, clang) and runs each for a while from its seed corpus in
# tests/fuzz/corpus/<target>/. New inputs go to build-fuzz/corpus/, never into the repository;
# a crash leaves its input in build-fuzz/ and fails the run.
#   scripts/fuzz.sh [seconds per target, default 25] [target...]
# QUORVEN_JOBS sets the number of parallel compile jobs (default: every core).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
jobs="${QUORVEN_JOBS:-$(nproc)}"
seconds="${1:-25}"
[ $# -gt 0 ] && shift
out="$here/build-fuzz"
source "$here/scripts/stages.sh"
stage_clock
build_start="$stage_clock_value"
mkdir -p "$out/obj" "$out/corpus"

# Each target and the sources it needs: only our own code, no JUCE.
declare -A target_sources=(
  [rulebook_fuzz]="tests/fuzz/RulebookFuzz.cpp rules/Rulebook.cpp rules/PanRules.cpp rules/EqRules.cpp"
  [decision_reply_fuzz]="tests/fuzz/DecisionReplyFuzz.cpp rules/DecisionReply.cpp rules/Rulebook.cpp"
  [instrument_names_fuzz]="tests/fuzz/InstrumentNamesFuzz.cpp analysis/InstrumentNames.cpp rules/PanRules.cpp rules/Rulebook.cpp"
  [levels_fuzz]="tests/fuzz/LevelsFuzz.cpp analysis/LevelAnalysis.cpp analysis/Fft.cpp"
  [eq_band_text_fuzz]="tests/fuzz/EqBandTextFuzz.cpp processor/EqBandText.cpp"
)
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(rulebook_fuzz decision_reply_fuzz instrument_names_fuzz levels_fuzz eq_band_text_fuzz)

cxx="${QUORVEN_FUZZ_CXX:-clang++}"
command -v "$cxx" >/dev/null || { echo "fuzz: $cxx is missing; run scripts/setup.sh" >&2; exit 1; }
launcher=()
command -v ccache >/dev/null && launcher=(env CCACHE_BASEDIR="$here" ccache)
flags=(-std=c++17 -O1 -g -fno-omit-frame-pointer -I"$here"
       -fsanitize=address,undefined -fno-sanitize-recover=undefined)

# Every source once, in parallel; coverage for libFuzzer without its main.
sources=()
for t in "${targets[@]}"; do
  [ -n "${target_sources[$t]:-}" ] || { echo "fuzz: no target $t" >&2; exit 2; }
  for s in ${target_sources[$t]}; do sources+=("$s"); done
done
printf '%s\n' "${sources[@]}" | sort -u | xargs -P "$jobs" -I{} bash -c '
  obj="$1/obj/$(echo "$2" | tr / _).o"
  "${@:5}" -c "$3/$2" -o "$obj" || exit 255' bash "$out" {} "$here" _ "${launcher[@]}" "$cxx" "${flags[@]}" -fsanitize=fuzzer-no-link

for t in "${targets[@]}"; do
  objs=()
  for s in ${target_sources[$t]}; do objs+=("$out/obj/$(echo "$s" | tr / _).o"); done
  "$cxx" "${flags[@]}" -fsanitize=fuzzer "${objs[@]}" -o "$out/$t"
done

stage_done "fuzz: build ${#targets[@]} targets" "$build_start"
stage_clock
run_start="$stage_clock_value"

export ASAN_OPTIONS="${ASAN_OPTIONS:-halt_on_error=1:detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}"
for t in "${targets[@]}"; do
  mkdir -p "$out/corpus/$t"
  echo "[fuzz] $t for ${seconds}s"
  if ! (cd "$out" && "./$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=8192 \
          -print_final_stats=1 "$out/corpus/$t" "$here/tests/fuzz/corpus/$t" >"$out/$t.log" 2>&1); then
    tail -n 60 "$out/$t.log" >&2
    echo "[fuzz] $t failed: the whole report is in $out/$t.log, the input beside it" >&2
    exit 1
  fi
  grep -E '^stat::(number_of_executed_units|new_units_added)' "$out/$t.log" | tr '\n' ' '
  echo
done
stage_done "fuzz: run ${#targets[@]} targets for ${seconds}s each" "$run_start"
