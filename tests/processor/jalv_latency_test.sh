#!/usr/bin/env bash
# The latency the plug-in reports in a real host is the delay it really adds: the LV2 bundle in
# jalv on jackd's dummy backend, looped through jack_iodelay (its output into the plug-in's
# first input, the plug-in's first output back into it).
#   jalv_latency_test.sh <LV2 bundle folder's parent> <plug-in URI>
# The bare loop (jack_iodelay into itself) is measured first; in every state the measured delay
# less the bare loop must equal the playback latency jalv gives the plug-in's output port
# (`jack_lsp -l`), which is what the plug-in reports. States jalv can set at start (`-c`):
# standing, engage off, the instrument "Click", a live stage (the session file read by the
# decision tick), and with a guest (the user's plug-in list putting the Debian LSP Limiter into
# the extra job; skipped when lsp-plugins-lv2 is missing). Exits 77 (skipped) when a tool is
# missing or jackd cannot start.
set -uo pipefail

lv2_dir="$1"
uri="$2"

. "$(dirname "$0")/jack_dummy.sh"
need_tools jalv jackd jack_wait jack_iodelay jack_connect jack_lsp python3
start_dummy_jack quorven-jalv-latency
export LV2_PATH="$lv2_dir"
mkdir -p "$HOME/.tandel"

fail() { echo "FAIL: $*"; exit 1; }

# The last whole-frame figure jack_iodelay printed into file $1 (empty when it measured none).
measured_in() {
    tr '\r' '\n' <"$1" | sed -nE 's/^ *([0-9]+)\.[0-9]+ frames .*/\1/p' | tail -1
}

# Runs jack_iodelay for $1 seconds with its ports connected by the commands that follow;
# prints the delay it measured last.
iodelay_for() {
    local seconds="$1"; shift
    stdbuf -oL timeout "$seconds" jack_iodelay >"$work/iodelay.txt" 2>&1 &
    local pid=$!
    for _ in $(seq 50); do jack_lsp 2>/dev/null | grep -q '^jack_delay:in$' && break; sleep 0.1; done
    "$@"
    wait "$pid" 2>/dev/null
    measured_in "$work/iodelay.txt"
}

bare=$(iodelay_for 4 jack_connect jack_delay:out jack_delay:in)
[ -n "$bare" ] || fail "jack_iodelay measured nothing on the bare loop"
echo "bare loop: $bare frames"

# The playback latency jalv gives port $1 (empty when none).
port_latency() {
    jack_lsp -l "$1" 2>/dev/null | sed -nE 's/.*playback latency = \[ ([0-9]+) [0-9]+ \].*/\1/p' | head -1
}

# One state: jalv started with the given -c settings; the plug-in's delay must be what it reports.
# With wait_above set, the state is measured once the reported latency has grown past it (a
# guest loads after the first ticks).
check_state() {
    local name="$1"; shift
    local client="qvlat$RANDOM"
    (sleep 26) | timeout 28 jalv -n "$client" "$@" "$uri" >"$work/jalv-$name.txt" 2>&1 &
    local jalv_pid=$!
    for _ in $(seq 100); do jack_lsp 2>/dev/null | grep -q "^$client:audio_out_1$" && break; sleep 0.1; done
    jack_lsp 2>/dev/null | grep -q "^$client:audio_out_1$" || { cat "$work/jalv-$name.txt"; fail "$name: jalv did not come up"; }
    # The decision tick reads the instrument and the session within its first second.
    sleep 2
    if [ -n "${wait_above:-}" ]; then
        for _ in $(seq 120); do
            local now
            now=$(port_latency "$client:audio_out_1")
            [ -n "$now" ] && [ "$now" -gt "$wait_above" ] && break
            sleep 0.1
        done
    fi
    local got
    got=$(iodelay_for 7 bash -c "jack_connect jack_delay:out $client:audio_in_1 && jack_connect $client:audio_out_1 jack_delay:in")
    local reported
    reported=$(port_latency "$client:audio_out_1")
    kill "$jalv_pid" 2>/dev/null
    wait "$jalv_pid" 2>/dev/null
    [ -n "$got" ] || fail "$name: jack_iodelay measured nothing through the plug-in"
    [ -n "$reported" ] || fail "$name: no latency on the plug-in's output port"
    local delay=$((got - bare))
    echo "$name: measured $got - $bare = $delay frames, reported $reported"
    [ "$delay" -eq "$reported" ] || fail "$name: the plug-in delays by $delay frames but reports $reported"
    eval "latency_$name=$reported"
}

check_state standing
check_state engageOff -c tandel_channel_strip_engage=0
check_state click -c tandel_channel_strip_instrument=33
printf '{ "stageLive": true }\n' >"$HOME/.tandel/session.json"
check_state stageLive
rm -f "$HOME/.tandel/session.json"

# The live stage takes pitch and rider out of the path: it must report less than the studio.
[ "${latency_stageLive:-0}" -lt "${latency_standing:-0}" ] \
    || fail "a live stage reports ${latency_stageLive:-?} frames, not less than the studio's ${latency_standing:-?}"

# With a guest: the LSP Limiter at its 5 ms look-ahead says 240 samples at 48 kHz, 176 above the
# hosted part's floor of 64; the host must hear and be told the longer delay.
limiter="http://lsp-plug.in/plugins/lv2/limiter_stereo"
if ls /usr/lib/lv2 2>/dev/null | grep -q '^lsp-plugins'; then
    printf '{ "enabled": true, "assignments": { "extra1": { "identifier": "%s", "format": "LV2" } } }\n' "$limiter" \
        >"$HOME/.tandel/my_plugins.json"
    wait_above="$latency_standing" check_state guest
    rm -f "$HOME/.tandel/my_plugins.json"
    [ "${latency_guest:-0}" -eq $((latency_standing + 176)) ] \
        || fail "with the limiter the plug-in reports ${latency_guest:-?} frames, not ${latency_standing} + 176"
else
    echo "SKIP with a guest: lsp-plugins-lv2 is not installed"
fi
echo "PASS"
