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

# Each target and the sources it needs. Targets in framework_targets also use the framework:
# they compile with the main build's own definitions and include folders (read from its compile
# command, so the main build must exist: scripts/build.sh) and link its libraries, from which
# everything not compiled here for coverage is taken.
declare -A target_sources=(
  [json_reader_fuzz]="tests/fuzz/JsonReaderFuzz.cpp rules/JsonReader.cpp rules/DataFiles.cpp"
  [service_replies_fuzz]="tests/fuzz/ServiceRepliesFuzz.cpp services/BrainClient.cpp services/UpdateManifest.cpp
                          services/StoreClient.cpp services/WebLink.cpp rules/JsonReader.cpp rules/DecisionReply.cpp
                          pages/EngineerClient.cpp"
  [language_model_replies_fuzz]="tests/fuzz/LanguageModelRepliesFuzz.cpp services/PluginMicClient.cpp
                                 services/PluginMicClientPrompts.cpp services/AnthropicClient.cpp
                                 services/AnthropicClientPrompts.cpp services/LanguageModelRoute.cpp
                                 rules/JsonReader.cpp rules/Rulebook.cpp"
  [rulebook_fuzz]="tests/fuzz/RulebookFuzz.cpp rules/Rulebook.cpp rules/PanRules.cpp rules/EqRules.cpp"
  [decision_reply_fuzz]="tests/fuzz/DecisionReplyFuzz.cpp rules/DecisionReply.cpp rules/Rulebook.cpp"
  [instrument_names_fuzz]="tests/fuzz/InstrumentNamesFuzz.cpp analysis/InstrumentNames.cpp rules/PanRules.cpp rules/Rulebook.cpp"
  [levels_fuzz]="tests/fuzz/LevelsFuzz.cpp analysis/LevelAnalysis.cpp analysis/Fft.cpp"
  [eq_band_text_fuzz]="tests/fuzz/EqBandTextFuzz.cpp processor/EqBandText.cpp"
  [ear_cover_fuzz]="tests/fuzz/EarCoverFuzz.cpp processor/EarMemory.cpp"
  [saved_state_screen_fuzz]="tests/fuzz/SavedStateScreenFuzz.cpp processor/SavedStateScreen.cpp"
  [plate_png_fuzz]="tests/fuzz/PlatePngFuzz.cpp look/PlatePng.cpp"
  [true_peak_fuzz]="tests/fuzz/TruePeakFuzz.cpp dsp/TruePeakDetector.cpp dsp/SustainedLevel.cpp dsp/LookaheadGain.cpp"
  [knob_scale_fuzz]="tests/fuzz/KnobScaleFuzz.cpp rack/KnobScale.cpp rack/ipc/ChairText.cpp"
  [tick_book_fuzz]="tests/fuzz/TickBookFuzz.cpp rules/GenreVariants.cpp rules/GenreProfile.cpp rules/TickRules.cpp
                    rules/Rulebook.cpp analysis/InstrumentNames.cpp"
  [master_rules_fuzz]="tests/fuzz/MasterRulesFuzz.cpp rules/MasterRules.cpp rules/BookObjects.cpp rules/InstrumentRules.cpp rules/HearingRules.cpp
                       rules/Rulebook.cpp"
  [late_stage_rules_fuzz]="tests/fuzz/LateStageRulesFuzz.cpp rules/MatchRules.cpp rules/LateStageRules.cpp rules/JsonReader.cpp
                           rules/DataFiles.cpp rules/Rulebook.cpp"
  [listening_fuzz]="tests/fuzz/ListeningFuzz.cpp processor/audio/Listening.cpp"
  [stem_file_fuzz]="tests/fuzz/StemFileFuzz.cpp studio/StemFiles.cpp studio/RateAdapt.cpp"
  [studio_session_fuzz]="tests/fuzz/StudioSessionFuzz.cpp studio/StudioSession.cpp processor/SavedStateScreen.cpp rules/MemoryBlockText.cpp"
  [tone_rules_fuzz]="tests/fuzz/ToneRulesFuzz.cpp rules/ToneRules.cpp rules/Rulebook.cpp"
  [channel_space_rules_fuzz]="tests/fuzz/ChannelSpaceRulesFuzz.cpp rules/ChannelStageRules.cpp rules/SpaceRules.cpp
                              rules/BookObjects.cpp rules/GenreProfile.cpp rules/Rulebook.cpp"
)
# Libraries a target links besides its sources.
declare -A target_libs=(
  [plate_png_fuzz]="$(pkg-config --libs libpng)"
)
declare -A framework_targets=([ear_cover_fuzz]=1 [json_reader_fuzz]=1 [service_replies_fuzz]=1 [language_model_replies_fuzz]=1 [knob_scale_fuzz]=1
                             [late_stage_rules_fuzz]=1 [stem_file_fuzz]=1 [studio_session_fuzz]=1)
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(rulebook_fuzz decision_reply_fuzz instrument_names_fuzz levels_fuzz eq_band_text_fuzz
                                     json_reader_fuzz service_replies_fuzz language_model_replies_fuzz plate_png_fuzz saved_state_screen_fuzz
                                     true_peak_fuzz
                                     tick_book_fuzz knob_scale_fuzz master_rules_fuzz late_stage_rules_fuzz listening_fuzz
                                     stem_file_fuzz studio_session_fuzz tone_rules_fuzz channel_space_rules_fuzz ear_cover_fuzz)

cxx="${QUORVEN_FUZZ_CXX:-clang++}"
command -v "$cxx" >/dev/null || { echo "fuzz: $cxx is missing; run scripts/setup.sh" >&2; exit 1; }
launcher=()
command -v ccache >/dev/null && launcher=(env CCACHE_BASEDIR="$here" ccache)
flags=(-std=c++17 -O1 -g -fno-omit-frame-pointer -I"$here"
       -fsanitize=address,undefined -fno-sanitize-recover=undefined)

# The framework's definitions and include folders, as the main build compiles our sources.
build="${QUORVEN_BUILD_DIR:-$here/build}"
framework_flags=()
framework_libs=()
needs_framework=0
for t in "${targets[@]}"; do [ -n "${framework_targets[$t]:-}" ] && needs_framework=1; done
if [ "$needs_framework" = 1 ]; then
  [ -f "$build/libquorven_juce.a" ] || { echo "fuzz: build the program first (scripts/build.sh)" >&2; exit 1; }
  mapfile -t framework_flags < <(ninja -C "$build" -t commands quorven_services \
      | grep -m1 'services/ServiceConfig.cpp' | tr ' ' '\n' \
      | awk '/^-isystem$/ { getline dir; print "-isystem" dir; next } /^-D|^-I/ { print }')
  [ ${#framework_flags[@]} -gt 0 ] || { echo "fuzz: no compile command for the services in $build" >&2; exit 1; }
  framework_libs=("$build/libquorven_services.a" "$build/libquorven_rules.a" "$build/libquorven_analysis.a"
                  "$build/libquorven_juce.a"
                  $(pkg-config --libs flac vorbis vorbisenc vorbisfile ogg libpng libjpeg zlib alsa freetype2 fontconfig gl libcurl)
                  -lpthread -ldl -lrt)
fi

# Every source once, in parallel; coverage for libFuzzer without its main. A source is built
# with the framework's flags when any target that needs the framework lists it.
declare -A source_framework=()
sources=()
for t in "${targets[@]}"; do
  [ -n "${target_sources[$t]:-}" ] || { echo "fuzz: no target $t" >&2; exit 2; }
  for s in ${target_sources[$t]}; do
    sources+=("$s")
    [ -n "${framework_targets[$t]:-}" ] && source_framework[$s]=1
  done
done
compile() {   # source, extra flags...
  local obj="$out/obj/$(echo "$1" | tr / _).o"
  "${launcher[@]}" "$cxx" "${flags[@]}" "${@:2}" -fsanitize=fuzzer-no-link -c "$here/$1" -o "$obj"
}
for s in $(printf '%s\n' "${sources[@]}" | sort -u); do
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || exit 255; done
  if [ -n "${source_framework[$s]:-}" ]; then
    compile "$s" "${framework_flags[@]}" &
  else
    compile "$s" &
  fi
done
while [ "$(jobs -rp | wc -l)" -gt 0 ]; do wait -n || exit 255; done

for t in "${targets[@]}"; do
  objs=()
  for s in ${target_sources[$t]}; do objs+=("$out/obj/$(echo "$s" | tr / _).o"); done
  if [ -n "${framework_targets[$t]:-}" ]; then
    extra=()
    whisper="$(sed -n 's/^QUORVEN_WHISPER_PREFIX:PATH=//p' "$build/CMakeCache.txt")"
    # The studio engine brings the whole processor with it (its other objects come from the
    # main build's libraries, in one group: they call each other in every direction).
    [ "$t" = studio_session_fuzz ] && extra=(-Wl,--start-group "$build"/libquorven_studio.a "$build"/libquorven_processor.a
        "$build"/libquorven_housebooks.a "$build"/libquorven_hub.a "$build"/libquorven_rack.a "$build"/libquorven_rackipc.a
        "$build"/libquorven_dsp.a "$build"/libquorven_services.a "$build"/libquorven_rules.a "$build"/libquorven_analysis.a
        "$build"/libquorven_juce.a "$whisper"/lib/libwhisper.a
        "$whisper"/lib/libggml.a "$whisper"/lib/libggml-cpu.a
        "$whisper"/lib/libggml-base.a -Wl,--end-group
        $(pkg-config --libs rubberband fftw3f fftw3 libebur128) -fopenmp)
    "$cxx" "${flags[@]}" -fsanitize=fuzzer "${objs[@]}" "${extra[@]}" "${framework_libs[@]}" -o "$out/$t"
  else
    # shellcheck disable=SC2086  # the libraries are words
    "$cxx" "${flags[@]}" -fsanitize=fuzzer "${objs[@]}" ${target_libs[$t]:-} -o "$out/$t"
  fi
done

stage_done "fuzz: build ${#targets[@]} targets" "$build_start"
stage_clock
run_start="$stage_clock_value"

export ASAN_OPTIONS="${ASAN_OPTIONS:-halt_on_error=1:detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}"
# Each target runs on one core for its own seconds, as many side by side as there are jobs; a
# failed target leaves a mark beside its log.
fuzz_one() {   # target
  if ! (cd "$out" && "./$1" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=8192 \
          -print_final_stats=1 "$out/corpus/$1" "$here/tests/fuzz/corpus/$1" >"$out/$1.log" 2>&1); then
    { tail -n 60 "$out/$1.log"
      echo "[fuzz] $1 failed: the whole report is in $out/$1.log, the input beside it"; } >&2
    touch "$out/$1.failed"
    return 1
  fi
  echo "[fuzz] $1 for ${seconds}s: $(grep -E '^stat::(number_of_executed_units|new_units_added)' "$out/$1.log" | tr '\n' ' ')"
}
for t in "${targets[@]}"; do rm -f "$out/$t.failed"; mkdir -p "$out/corpus/$t"; done
for t in "${targets[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
  fuzz_one "$t" &
done
wait
for t in "${targets[@]}"; do [ ! -e "$out/$t.failed" ] || exit 1; done
stage_done "fuzz: run ${#targets[@]} targets for ${seconds}s each" "$run_start"
