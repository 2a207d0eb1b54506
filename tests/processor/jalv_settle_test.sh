#!/usr/bin/env bash
# The listen settles in a real host by the transport going round: the LV2 bundle in jalv on
# jackd's dummy backend, a metronome into it, jackd's transport driven by jack_transport.
#   jalv_settle_test.sh <LV2 bundle folder's parent> <plug-in URI>
# The transport plays in real time: 0-6 s, a skip to 20 and on to 26, back to 21 (the first wrap)
# and on to 30, back to 6 (the second wrap) and on. Every locate also stops the transport for a
# moment, and a listen covered at 90 % settles on a stop or a wrap by itself (a song shorter than
# 45 s is covered once heard through): the path is chosen so that the heard seconds stay short of
# 90 % of their span at every locate (12 of 26, 16 of 30). Checks, from outside the plug-in:
#   - nothing settles before the last pass;
#   - in the last pass, once 45 seconds are heard of a 45-second span, the listen settles by its
#     count of wraps, with no stop or wrap at that moment: the trace names it, with the note's
#     numbers (0:45, 2 wraps);
#   - the heard map the plug-in keeps on disk (the ".cover" record of memory by ear, written by
#     its decision tick once the opening's fingerprint is complete) holds seconds 0..44, counted
#     45 or more;
#   - the saved state it remembers (".state", written only once the listen settled) says
#     mapSettled="1".
# Exits 77 (skipped) when a tool is missing or jackd cannot start.
set -uo pipefail

lv2_dir="$1"
uri="$2"

. "$(dirname "$0")/jack_dummy.sh"
need_tools jalv jackd jack_wait jack_metro jack_connect jack_lsp jack_transport python3
start_dummy_jack quorven-jalv-settle
export LV2_PATH="$lv2_dir" TANDEL_TRACE=1
mkdir -p "$HOME/.tandel"

fail() { echo "FAIL: $*"; [ -f "$work/jalv.txt" ] && grep -v RIDER "$work/jalv.txt" | tail -40; [ -n "${QV_KEEP_LOG:-}" ] && cp "$work/jalv.txt" "$QV_KEEP_LOG"; exit 1; }

# The transport's commands come from a pipe this script writes into.
mkfifo "$work/transport"
jack_transport <"$work/transport" >"$work/transport.txt" 2>&1 &
transport_pid=$!
exec 7>"$work/transport"
say() { echo "$*" >&7; }

jack_metro -n qvclick -b 300 -D 120 -A 0.3 >"$work/metro.txt" 2>&1 &
metro_pid=$!

# jalv reads its console from a pipe held open here (at its end jalv would quit).
client="qvsettle$RANDOM"
mkfifo "$work/console"
timeout 200 jalv -n "$client" "$uri" <"$work/console" >"$work/jalv.txt" 2>&1 &
jalv_pid=$!
exec 8>"$work/console"
stop_all() {
    exec 7>&- 8>&-
    kill "$jalv_pid" "$metro_pid" "$transport_pid" 2>/dev/null
    for _ in $(seq 50); do kill -0 "$jalv_pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$jalv_pid" 2>/dev/null
    wait "$jalv_pid" "$metro_pid" "$transport_pid" 2>/dev/null
    cleanup_dummy_jack
}
trap stop_all EXIT
for _ in $(seq 300); do jack_lsp 2>/dev/null | grep -q "^$client:audio_out_1$" && break; sleep 0.1; done
jack_lsp 2>/dev/null | grep -q "^$client:audio_out_1$" || fail "jalv did not come up"
jack_connect "$(jack_lsp | grep '^qvclick:' | head -1)" "$client:audio_in_1" || fail "the metronome could not be connected"
sleep 1

rate=48000
say "locate 0"
say play
sleep 6
say "locate $((20 * rate))"   # a skip forward is no wrap
sleep 6
say "locate $((21 * rate))"   # first wrap, from second 25
sleep 9
say "locate $((6 * rate))"    # second wrap, from second 29
sleep 1
# Up to here 16 seconds of a 30-second span were heard: nothing may have settled.
grep -q "SETTLE-BY-WRAP" "$work/jalv.txt" && fail "the listen settled by its wraps with 16 seconds heard in 30"
ls "$HOME/.tandel/heard/"*.state >/dev/null 2>&1 && fail "a listen of 16 seconds in 30 settled"
sleep 41                      # on to second 47
say stop
sleep 1.5                     # the decision tick (2 Hz) writes the memory files

python3 - "$HOME/.tandel/heard" "$work/jalv.txt" <<'EOF' || fail "see above"
import glob, re, struct, sys
folder, log = sys.argv[1], sys.argv[2]
text = open(log, errors="replace").read()
m = re.search(r"SETTLE-BY-WRAP heard (\d+):(\d\d) .*?(\d+) wraps", text)
if not m:
    sys.exit("no settle by wrap in the trace")
span = int(m.group(1)) * 60 + int(m.group(2))
wraps = int(m.group(3))
print(f"settled by wrap: heard {span} s, {wraps} wraps")
if wraps != 2 or not (45 <= span <= 47):
    sys.exit(f"expected 45 s of span and 2 wraps, got {span} s and {wraps}")
covers = glob.glob(folder + "/*.cover")
states = glob.glob(folder + "/*.state")
if len(covers) != 1 or len(states) != 1:
    sys.exit(f"expected one memory of each kind, found {covers} {states}")
raw = open(covers[0], "rb").read()
if len(raw) != 249 or raw[:4] != b"ACV\0":
    sys.exit(f"cover record of {len(raw)} bytes, magic {raw[:4]!r}")
_, length, first, last, count = struct.unpack("<ifiii", raw[4:24])
heard = [s for s in range(1800) if raw[24 + s // 8] >> (s % 8) & 1]
print(f"heard map: {count} seconds, first {first}, last {last}")
if count < 45 or first != 0 or any(s not in heard for s in range(45)):
    sys.exit(f"the heard map lacks seconds of 0..44: {sorted(set(range(45)) - set(heard))}")
blob = open(states[0], "rb").read()
xml = blob[8:].decode("utf-8", "replace")   # JUCE's binary XML: magic, size, then the text
if 'mapSettled="1"' not in xml:
    sys.exit("the remembered state does not say the listen settled")
print("remembered state: mapSettled=1")
EOF
echo "PASS"
