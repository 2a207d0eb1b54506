#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test. Exits non-zero on any failure.
# QUORVEN_JOBS sets the number of parallel jobs for builds and tests (default: every core).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
export QUORVEN_JOBS="${QUORVEN_JOBS:-$(nproc)}"

# Each stage's wall and processor time is printed at the end, also when a stage fails
# (scripts/stages.sh). QUORVEN_STAGE_TIMES may name the file that keeps them, else a temporary
# one is used.
source "$here/scripts/stages.sh"
build="${QUORVEN_BUILD_DIR:-$here/build}"

# Every screenshot the GUI tests kept in this run (<build folder>/screenshots/<suite>/<name>.png,
# the sanitizer passes' folders too), listed at the end whatever the outcome.
list_screenshots() {
  local shots
  shots="$(find "$build/screenshots" "$here"/build-sanitize-*/screenshots -name '*.png' 2>/dev/null | sort)"
  [ -n "$shots" ] || return 0
  echo "Screenshots kept ($(wc -l <<<"$shots")):"
  sed 's/^/  /' <<<"$shots"
}
if [ -z "${QUORVEN_STAGE_TIMES:-}" ]; then
  QUORVEN_STAGE_TIMES="$(mktemp "${TMPDIR:-/tmp}/quorven-stages.XXXXXX")"
  trap 'stage_report; list_screenshots; rm -f "$QUORVEN_STAGE_TIMES"' EXIT
else
  : >"$QUORVEN_STAGE_TIMES"
  trap 'stage_report; list_screenshots' EXIT
fi
export QUORVEN_STAGE_TIMES

# The layer order first: it needs no build and fails in a second.
timed "layering check" bash -c "bash '$here/scripts/check-layering.sh' --self-test && bash '$here/scripts/check-layering.sh'"

bash "$here/scripts/setup.sh"   # times its packages and whisper.cpp itself
timed "build" bash "$here/scripts/build.sh"
# Only this run's screenshots are listed at the end.
rm -rf "$build/screenshots" "$here"/build-sanitize-*/screenshots

# The plain suite first: it fails soonest, and its timings tell scripts/sanitize.sh how to share
# each sanitized suite out among parallel processes.
(cd "$build" && timed "ctest" ctest --output-on-failure -j"$QUORVEN_JOBS" --timeout 600)

# Suites run in part under a sanitizer compile only the sources that hold the picked tests: the
# filter and those sources are listed in tests/<folder>/<sanitizer>-sanitizer.txt (the plain
# suite checks that the sources hold every picked test).
part_filter() { sed -n 's/^filter //p' "$here/tests/$1-sanitizer.txt"; }

# Suites that run again under sanitizers (our code only), one build folder per set: the
# engines, rules, analysis, diagnostics, services (clients destroyed with requests in flight)
# the track processor (construction cycles, damaged saved states), the look-and-feel kit (damaged
# plates, its statics across the framework's shutdown) and the studio engine (stem files, the
# pool, rendering, bounces) and the program QUORVEN (its shell built whole, and the program itself
# ended from every page, with a box open, by one SIGTERM or two) under AddressSanitizer and
# UndefinedBehaviorSanitizer,
# the hub's concurrency, the services' HTTP worker and hand-overs and the studio engine's
# hand-overs under ThreadSanitizer (the speech engines run under it on their concurrency tests
# only).
# (The language-model clients' waits of 30 and 90 s in real time run in the plain suite only.
# The LV2 host library inside JUCE leaks its plug-in classes at each format manager's end:
# tests/processor/lsan-lilv.supp.)
# The feedback killer's held-out table (24 songs, each as its mix and as its melody on 13 lead
# instruments) runs whole in the plain suite; here its 24 mixes stand for it: the melody lines take
# the killer through the same code on other notes, at ~0.8 s of instrumented processing a case.
# Its fresh-line table (443 melody lines on rendered songs, ~2 s of instrumented processing each,
# 15 minutes here) runs in the plain suite only, for the same reason, and so does the same table
# asking that a notch on a note be let go at once (twice the processing: alone and squeezed); the
# lines still notched and the four shifted ones stand for it here. (Those four come out notched
# in this -O2 build and clean in the plain -O3 one: the killer's judgement on them sits at its
# edge; the plain suite holds the table.)
heldout_lines="square flute choir whistle saw ocarina voiceOohs trumpet altoSax violin clarinet oboe organ"
heldout_filter="$(printf 'HeldOut/FeedbackKillerOnHeldOutMusic.*_%s:' $heldout_lines)"
LSAN_OPTIONS="suppressions=$here/tests/processor/lsan-lilv.supp" \
  bash "$here/scripts/sanitize.sh" address,undefined test_dsp test_rules test_analysis test_diag test_services test_processor test_look test_views test_editor test_studio test_studio_window test_pages test_app \
  -- --gtest_filter="-LanguageModelTimes.*:XdoDriverTest.*:Cases/RoomWindow.*:Painters/RoomPhotographs.*:RoomRelisten.*:Painters/OpenAndClose.*:Painters/RoomGestures.*:RoomLockChip.*:DeskRoom.*:*WithDebianGuest*:RestoredTick.ABusyStrip*:RestoredTick.TheMapsPeak*:Fresh/FeedbackKillerOnFreshLines.*:Fresh/FeedbackKillerNotchOnANote.*:${heldout_filter%:}"
# The mixer room in real windows (software GL forced and standing down, a display without GLX,
# the re-listen question, fifty opens and closes, the photographs, the lock chip clicked),
# without the leak check: the framework's OpenGL attachment keeps the XVisualInfo it asks X
# for, and Mesa's software driver leaves its drawables behind it, allocated inside the driver's
# module, already unloaded, which no suppression can name. The room's teardown without a window
# runs above with the leak check.
ASAN_OPTIONS="halt_on_error=1:abort_on_error=0:detect_leaks=0:strict_string_checks=1" \
  bash "$here/scripts/sanitize.sh" address,undefined test_views -- \
  --gtest_filter='Cases/RoomWindow.*:Painters/RoomPhotographs.*:RoomRelisten.*:Painters/OpenAndClose.*:Painters/RoomGestures.*:RoomLockChip.*'
ASAN_OPTIONS="halt_on_error=1:abort_on_error=0:detect_leaks=0:strict_string_checks=1" \
  bash "$here/scripts/sanitize.sh" address,undefined test_studio_window -- --gtest_filter='DeskRoom.*'
# Real Debian guests hosted in a track's extra job, in process and in the rack host: the LV2
# host library (zix trees, scale points) and the guest module, already unloaded, leave
# allocations at teardown that no suppression can name (the rack host, built with the same
# sanitizers, exits non-zero on them), so these run without the leak check. The restored busy
# strip is among them (its ticks, and its map's peak read back): its saved state hosts the Debian LSP
# compressor in a job.
ASAN_OPTIONS="halt_on_error=1:abort_on_error=0:detect_leaks=0:strict_string_checks=1" \
  bash "$here/scripts/sanitize.sh" address,undefined test_processor -- --gtest_filter='*WithDebianGuest*:RestoredTick.ABusyStrip*:RestoredTick.TheMapsPeak*'
# The calibration (measurement kit, guest learning, maps, the dialler, the slot's calibration
# service, real Debian guests dialled in process) under AddressSanitizer and UndefinedBehavior-
# Sanitizer, without the leak check: the LV2 host library (zix, lilv) and the Debian guests
# leave allocations at teardown, some inside guest modules already unloaded, which no
# suppression can name. The rack's out-of-process tests stay out: the rack host program built
# with the sanitizers exits non-zero on those same reports.
ASAN_OPTIONS="halt_on_error=1:abort_on_error=0:detect_leaks=0:strict_string_checks=1" \
  bash "$here/scripts/sanitize.sh" address,undefined test_rack_address -- \
  --gtest_filter="$(part_filter rack/address)"
# (The house books' read watch is single-threaded and slow under ThreadSanitizer: it runs in the
# plain suite only.)
bash "$here/scripts/sanitize.sh" thread test_hub -- --gtest_filter='-HouseBookReads.*'
# The track processor's lifetime (construct and destroy with timers, the live writer and the hub),
# its live publishing, undo, audio path and reference capture under ThreadSanitizer; and what
# hands over between the audio thread and the message thread while audio runs: relistens and
# restored states, a kick and a bass on two audio threads through the hub's duck keys, the heard
# map merged from memory by ear, the decided bands under the decision lock, a view reading the
# readout while a Debian guest plays, the tick driver with a host thread adding and dropping
# processors, twenty settled ticks beside two audio threads, and a kick and an unnamed strip whose
# audio threads write both listening rings while twenty ticks copy them.
TSAN_OPTIONS="suppressions=$here/tests/processor/tsan-juce.supp" \
  bash "$here/scripts/sanitize.sh" thread test_processor_thread -- --gtest_filter="$(part_filter processor/thread)"
# The studio engine's hand-overs: the stem pool (a million jobs: each item once, none after the
# job returned), the read-ahead across seeks and misses, and a rendering thread paced at the block
# period while the message thread seeks, mutes, moves lanes, edits, routes, undoes, groups and
# loads sessions. (The read-ahead beside a slow disk bounds the audio side's wait in time, which
# the instrumentation stretches: plain suite only.)
TSAN_OPTIONS="suppressions=$here/tests/processor/tsan-juce.supp" \
  bash "$here/scripts/sanitize.sh" thread test_studio_thread -- --gtest_filter="$(part_filter studio/thread)"
# Capture through ALSA stays out: alsa-lib is not instrumented, so its own device thread's
# teardown reads as races (the capture runs under AddressSanitizer above).
# (A megabyte of rulebook members read in bounded time guards against reading that grows with the
# square of the members; it has no second thread, and the instrumentation alone takes it past its
# bound: plain suite and AddressSanitizer only.)
bash "$here/scripts/sanitize.sh" thread test_services -- --gtest_filter='-SpeechRate*:SpeechModelFile*:WhisperLink*:*FileDevice*:LanguageModelTimes.*:RulebookReplyReading.AMegabyteOfMembers*'
# The audio thread's writes into the speech-rate ring against the worker's copies, stops and
# restarts, and the worker registry (the transcriptions are bounded by the generated model).
bash "$here/scripts/sanitize.sh" thread test_services -- \
  --gtest_filter='SpeechRate.PushingWhileTheWorkerReadsAndRestarts:SpeechRate.DestroyWhileTranscribing:SpeechRate.StopDuringATranscriptionEndsItAtOnce:SpeechModelFile.OneTranscriptionAtATimeInTheProcess:InFlightWorkers.*'

# The look-and-feel kit in a Debug build whose framework assertions are fatal: its statics
# (look-and-feel, faces, plates, kept drawings) must outlive the framework's shutdown cleanly.
# (The xdotool driver's proof on the gallery program drives the test kit, not our teardown:
# plain suite only, here and under the address sanitizer above.)
bash "$here/scripts/sanitize.sh" assertions test_look -- --gtest_filter='-XdoDriverTest.*'

# Each fuzz target for a short run from its seed corpus (longer runs: scripts/fuzz.sh 600).
bash "$here/scripts/fuzz.sh" 25

