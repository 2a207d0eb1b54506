#!/usr/bin/env bash
# The standalone program ends on SIGTERM as it does when its window is closed: every destructor
# runs (the processor takes its live-state file with it), the settings are saved, and it exits
# with status 0. It used to die at once with 143, leaving a live file (a ghost track on the
# live meters) and unsaved settings. SIGINT must still end it the same way.
#   standalone_signal_test.sh <standalone program>
# Runs it on its own Xvfb display; exits 77 (skipped) when Xvfb is missing or cannot start.
set -uo pipefail

program="$1"
command -v Xvfb >/dev/null 2>&1 || { echo "SKIP: Xvfb is not installed (scripts/setup.sh installs it)"; exit 77; }

work="$(mktemp -d "${TMPDIR:-/tmp}/quorven-standalone.XXXXXX")"
xvfb_pid=""
app_pid=""
cleanup() {
    [ -n "$app_pid" ] && kill -KILL "$app_pid" 2>/dev/null
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; [ -f "$work/app.log" ] && tail -20 "$work/app.log"; exit 1; }

# Xvfb picks a free display itself and writes its number.
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 1 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || { echo "SKIP: Xvfb did not start"; cat "$work/xvfb.log"; exit 77; }
export DISPLAY=":$(head -1 "$work/display")"

run_and_signal() {
    local signal="$1"
    export HOME="$work/home-$signal" TANDEL_HOME="$work/home-$signal"
    mkdir -p "$HOME/.tandel"
    echo '{"stageLive": true}' >"$HOME/.tandel/session.json"
    "$program" >"$work/app.log" 2>&1 &
    app_pid=$!

    # Live from its first tick: its live-state file appears.
    local live=""
    for _ in $(seq 1 200); do
        live=$(find "$HOME/.tandel/live" -maxdepth 1 -name '*.json' ! -name '.*' ! -name 'session_log*' 2>/dev/null | head -1)
        [ -n "$live" ] && break
        kill -0 "$app_pid" 2>/dev/null || fail "the program ended before it went live"
        sleep 0.1
    done
    [ -n "$live" ] || fail "no live-state file within 20 s"

    local started=$(date +%s%N)
    kill "-$signal" "$app_pid"
    local waited=0
    while kill -0 "$app_pid" 2>/dev/null && [ $waited -lt 150 ]; do sleep 0.1; waited=$((waited + 1)); done
    kill -0 "$app_pid" 2>/dev/null && fail "SIG$signal: still running 15 s later"
    wait "$app_pid"
    local status=$?
    app_pid=""
    local ms=$(( ($(date +%s%N) - started) / 1000000 ))
    [ "$status" -eq 0 ] || fail "SIG$signal: exit status $status, not 0 (every destructor skipped)"
    [ ! -e "$live" ] || fail "SIG$signal: the live-state file outlived the program: $live"
    ls "$HOME/.tandel/live"/.*.writing >/dev/null 2>&1 && fail "SIG$signal: a hidden live-state twin was left"
    [ -f "$HOME/.config/Tandel Channel Strip.settings" ] || fail "SIG$signal: the settings were not saved"
    echo "SIG$signal: quit cleanly in $ms ms, live file gone, settings saved"
}

run_and_signal TERM
run_and_signal INT
echo "PASS"
