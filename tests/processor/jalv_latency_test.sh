#!/usr/bin/env bash
# The latency the plug-in reports in a real host is the delay it really adds: the LV2 bundle in
# jalv on jackd's dummy backend, looped through jack_iodelay (its output into the plug-in's
# inputs, the plug-in's first output back into it).
#   jalv_latency_test.sh <LV2 bundle folder's parent> <plug-in URI> [<lilv test host>]
# The bare loop (jack_iodelay into itself) is measured first; in every state the measured delay
# less the bare loop must equal the playback latency the host gives the plug-in's output port
# (`jack_lsp -l`), which is what the plug-in reports.
# The plug-in's parameters are LV2 properties (patch:Set), not control ports. jalv's console
# front end queues a `-c` setting of a property for a UI and hands that queue to the plug-in
# only when a UI runs, so a property set with `-c` never reaches the plug-in there. The states
# set at start therefore run in jalv.gtk3 with its generic UI, on an Xvfb display of this
# script's own: engage off, the instrument "Click", muted; the standing state and a live stage
# (the session file read by the decision tick) run in the console jalv, and so does the guest
# (the user's plug-in list putting the Debian LSP Limiter into the extra job; skipped when
# lsp-plugins-lv2 is missing).
# Each state shows from outside that it took hold: while jack_iodelay measures, the plug-in's
# output is recorded beside its input (jack_rec, both in the same cycles) and must be the input
# exactly R frames later where the path passes audio unchanged (standing, engage off, Click, the
# live stage with no instrument), exact silence when muted, and not the input when a bass strip
# with its polarity flipped runs engaged: the contrast that gives "engage off" and "Click" their
# meaning (the same settings change the sound when the strip's chain is heard).
# jalv sends properties only at start. Mute then unmute at run time runs in the lilv test host
# as a JACK client (third argument): muted from its start, then a patch:Set from its stdin at the
# next cycle; it gives JACK the plug-in's latency as jalv does.
# Exits 77 (skipped) when a tool is missing or jackd cannot start.
set -uo pipefail

lv2_dir="$1"
uri="$2"
harness="${3:-}"

. "$(dirname "$0")/../support/jack_dummy.sh"
need_tools jalv jalv.gtk3 Xvfb jackd jack_wait jack_iodelay jack_connect jack_lsp jack_rec python3
/usr/bin/python3 -c "import numpy" 2>/dev/null || { echo "SKIP: python3-numpy is not installed"; exit 77; }
# Synchronous: each cycle waits for every client to finish (up to 2 s), so a plug-in that a
# loaded machine slows keeps its place in the stream instead of missing cycles (the dummy
# backend has no device to fall behind, it only runs later).
jackd_options="$sync_jackd_options"
start_dummy_jack quorven-jalv-latency
export LV2_PATH="$lv2_dir"
mkdir -p "$HOME/.tandel"

# jalv.gtk3's display: Xvfb picks a free one and writes its number.
Xvfb -displayfd 3 -screen 0 640x480x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
harness_pid=""
jalv_pid=""
stop_all() {
    [ -n "$harness_pid" ] && kill "$harness_pid" 2>/dev/null
    [ -n "$jalv_pid" ] && kill "$jalv_pid" 2>/dev/null
    kill "$xvfb_pid" 2>/dev/null
    wait "$xvfb_pid" 2>/dev/null
    cleanup_dummy_jack
}
trap stop_all EXIT
for _ in $(seq 600); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || { echo "SKIP: Xvfb did not start"; cat "$work/xvfb.log"; exit 77; }
export DISPLAY=":$(head -1 "$work/display")"

# On a failure the host's and the server's own words: what a loaded machine did to them.
host_log=""
fail() {
    echo "FAIL: $*"
    if [ -n "$host_log" ] && [ -s "$host_log" ]; then echo "--- the host's output:"; tail -20 "$host_log"; fi
    echo "--- jackd's output:"; tail -20 "$work/jackd.log"
    echo "--- the server's ports:"; jack_lsp -l 2>&1 | head -60
    exit 1
}

# Runs jack_iodelay with its ports connected by the commands that follow; prints the delay it
# measured last. With rec_port set, 4 s from the second second on also record jack_iodelay's
# signal and that port into $work/rec.wav (32-bit, both in the same cycles). jack_iodelay runs
# on until the recording is done (its signal is what the recording compares against) and, when
# a delay is to be measured (expect "input", the default), until it has measured one; and for
# $1 seconds at least, so a path expected silent has had that long to lock. On a loaded machine
# every step may take longer: each waits for what it needs, under bounds that only stop a hang.
iodelay_for() {
    local seconds="$1"; shift
    # jack_iodelay closes its client on no signal; on a synchronous server a client that dies
    # stalls every cycle for 20 s and can leave the driver stopped. QV_JACK_CLEAN_EXIT (the
    # tests' build sets it) makes SIGTERM close it first.
    LD_PRELOAD="${QV_JACK_CLEAN_EXIT:-}" stdbuf -oL timeout 300 jack_iodelay >"$work/iodelay.txt" 2>&1 &
    local pid=$!
    local started=$SECONDS
    for _ in $(seq 600); do jack_lsp 2>/dev/null | grep -q '^jack_delay:in$' && break; sleep 0.1; done
    "$@"
    if [ -n "${rec_port:-}" ]; then
        rm -f "$work/rec.wav"
        sleep 2
        record_ports "$work/rec.wav" 4 32 jack_delay:out "$rec_port"
    fi
    while [ $((SECONDS - started)) -lt "$seconds" ] \
        || { [ "${expect:-input}" = input ] && [ -z "$(iodelay_frames "$work/iodelay.txt")" ] && [ $((SECONDS - started)) -lt 240 ]; }; do
        sleep 0.2
    done
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
    iodelay_frames "$work/iodelay.txt"
}

# The recorded output against the recorded input at a lag of $1 frames, over the frames whose
# input $1 frames earlier was sounding (jack_iodelay may end before the recorder): "silent" (every
# output sample 0), "input" (at least half of them are exactly the input $1 frames earlier; the
# recorder may drop frames on a loaded machine, which misaligns the stretch after each drop),
# "changed" (fewer than 1 % are), "unclear" between, "short" with less than half a second to
# judge. Prints the verdict and the share.
recorded_against_input() {
    /usr/bin/python3 - "$work/rec.wav" "$1" <<'EOF'
import sys, wave
import numpy as np
w = wave.open(sys.argv[1])
lag = int(sys.argv[2])
data = np.frombuffer(w.readframes(w.getnframes()), dtype="<i4").reshape(-1, 2)
x, y = data[:, 0].astype(np.int64), data[:, 1].astype(np.int64)
earlier, now = x[:max(0, len(x) - lag)], y[lag:]
sounding = earlier != 0
if sounding.sum() < 24000:
    print("short", int(sounding.sum()))
elif not now.any():
    print("silent 0")
else:
    same = float(np.mean(now[sounding] == earlier[sounding]))
    print("input" if same >= 0.5 else "changed" if same < 0.01 else "unclear", "%.3f" % same)
EOF
}

bare=$(iodelay_for 4 jack_connect jack_delay:out jack_delay:in)
[ -n "$bare" ] || fail "jack_iodelay measured nothing on the bare loop"
echo "bare loop: $bare frames"

# The playback latency the host gives port $1 (empty when none).
port_latency() {
    jack_lsp -l "$1" 2>/dev/null | sed -nE 's/.*playback latency = \[ ([0-9]+) [0-9]+ \].*/\1/p' | head -1
}

# Measures the client $1 (already up) as state $2: its delay must be what it reports, and its
# recorded output what $expect says (see recorded_against_input; default "input").
# expect=silent: nothing may be measured through it; expect=changed: the delay is not asked
# (jack_iodelay need not lock on a changed sound).
measure_client() {
    local client="$1" name="$2"
    local expect="${expect:-input}"
    local got
    got=$(rec_port="$client:audio_out_1" iodelay_for 9 bash -c "jack_connect jack_delay:out $client:audio_in_1 && jack_connect jack_delay:out $client:audio_in_2 && jack_connect $client:audio_out_1 jack_delay:in")
    local reported
    reported=$(port_latency "$client:audio_out_1")
    [ -n "$reported" ] || fail "$name: no latency on the plug-in's output port"
    [ -f "$work/rec.wav" ] || fail "$name: jack_rec recorded nothing"
    local heard
    heard=$(recorded_against_input "$reported")
    echo "$name: reported $reported, recorded output against the input $reported frames earlier: $heard"
    [ "${heard%% *}" = "$expect" ] || fail "$name: the output should be '$expect', is '$heard'"
    case "$expect" in
        silent)
            [ -z "$got" ] || fail "$name: jack_iodelay measured $got frames through a muted strip" ;;
        input)
            [ -n "$got" ] || fail "$name: jack_iodelay measured nothing through the plug-in"
            local delay=$((got - bare))
            echo "$name: measured $got - $bare = $delay frames, reported $reported"
            [ "$delay" -eq "$reported" ] || fail "$name: the plug-in delays by $delay frames but reports $reported" ;;
    esac
    eval "latency_$name=$reported"
}

# One state: jalv started with the given -c settings (jalv.gtk3 when there are any), then
# measured. With wait_above set, the state is measured once the reported latency has grown past
# it (a guest loads after the first ticks).
check_state() {
    local name="$1"; shift
    local client="qvlat$RANDOM"
    # jalv runs until it has been measured (a bound only against a hang); the console jalv reads
    # commands from a pipe this script holds open, so it never sees its input end.
    local console=""
    if [ $# -gt 0 ]; then
        timeout 300 jalv.gtk3 -g --jack-name "$client" "$@" "$uri" >"$work/jalv-$name.txt" 2>&1 &
    else
        console="$work/jalv-in-$name"
        mkfifo "$console"
        timeout 300 jalv -n "$client" "$uri" <"$console" >"$work/jalv-$name.txt" 2>&1 &
    fi
    jalv_pid=$!
    host_log="$work/jalv-$name.txt"
    [ -n "$console" ] && exec 8>"$console"
    for _ in $(seq 600); do jack_lsp 2>/dev/null | grep -q "^$client:audio_out_1$" && break; sleep 0.1; done
    jack_lsp 2>/dev/null | grep -q "^$client:audio_out_1$" || { cat "$work/jalv-$name.txt"; fail "$name: jalv did not come up"; }
    # The decision tick reads the instrument and the session within its first second.
    sleep 2
    if [ -n "${wait_above:-}" ]; then
        for _ in $(seq 1200); do
            local now
            now=$(port_latency "$client:audio_out_1")
            [ -n "$now" ] && [ "$now" -gt "$wait_above" ] && break
            sleep 0.1
        done
    fi
    measure_client "$client" "$name"
    kill "$jalv_pid" 2>/dev/null
    wait "$jalv_pid" 2>/dev/null
    jalv_pid=""
    [ -n "$console" ] && exec 8>&-
}

# Instrument choices by index: 13 "Bass", 33 "Click". A named strip with its polarity flipped
# is heard inverted; engaged off, or as a click track (no chain), the same settings pass the
# input unchanged. A strip with no instrument is not engaged either, so the flipped bass row is
# what shows that the instrument and the flip reach the strip in this host.
flip="-c tandel_channel_strip_polarityFlip=1"
check_state standing
expect=changed check_state flippedBass -c tandel_channel_strip_instrument=13 $flip
check_state engageOff -c tandel_channel_strip_instrument=13 $flip -c tandel_channel_strip_engage=0
check_state click -c tandel_channel_strip_instrument=33 $flip
expect=silent check_state muted -c tandel_channel_strip_instrument=13 -c tandel_channel_strip_mute=1
[ "${latency_engageOff:-0}" -eq "${latency_standing:-1}" ] && [ "${latency_click:-0}" -eq "${latency_standing:-1}" ] \
    && [ "${latency_muted:-0}" -eq "${latency_standing:-1}" ] \
    || fail "one latency on every path: standing ${latency_standing:-?}, engage off ${latency_engageOff:-?}, click ${latency_click:-?}, muted ${latency_muted:-?}"

printf '{ "stageLive": true }\n' >"$HOME/.tandel/session.json"
check_state stageLive
rm -f "$HOME/.tandel/session.json"

# The live stage takes pitch and rider out of the path: it must report less than the studio.
[ "${latency_stageLive:-0}" -lt "${latency_standing:-0}" ] \
    || fail "a live stage reports ${latency_stageLive:-?} frames, not less than the studio's ${latency_standing:-?}"

# Mute then unmute while it runs: the lilv test host, muted from its start, then unmuted by a
# patch:Set while audio runs.
if [ -n "$harness" ] && [ -x "$harness" ]; then
    bundle="$(ls -d "$lv2_dir"/*.lv2 | head -1)"
    mkfifo "$work/harness-in"
    "$harness" "$bundle" "$uri" --set mute=1 --jack qvharness <"$work/harness-in" >"$work/harness.txt" 2>&1 &
    harness_pid=$!
    host_log="$work/harness.txt"
    exec 9>"$work/harness-in"
    for _ in $(seq 600); do grep -q '^JACK_READY' "$work/harness.txt" && break; sleep 0.1; done
    grep -q '^JACK_READY' "$work/harness.txt" || { cat "$work/harness.txt"; fail "the lilv test host did not come up in JACK"; }
    sleep 2
    expect=silent measure_client qvharness hostMuted
    echo "set mute 0" >&9
    for _ in $(seq 600); do grep -q '^SENT mute 0' "$work/harness.txt" && break; sleep 0.1; done
    grep -q '^SENT mute 0' "$work/harness.txt" || { cat "$work/harness.txt"; fail "the unmute was not sent"; }
    measure_client qvharness hostUnmuted
    exec 9>&-
    wait "$harness_pid" 2>/dev/null
    harness_pid=""
    [ "${latency_hostUnmuted:-0}" -eq "${latency_standing:-1}" ] \
        || fail "unmuted at run time the plug-in reports ${latency_hostUnmuted:-?} frames, standing ${latency_standing:-?}"
else
    echo "SKIP mute then unmute at run time: no lilv test host was built"
fi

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
