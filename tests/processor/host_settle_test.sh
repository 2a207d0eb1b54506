#!/usr/bin/env bash
# The listen settles in a host by the transport going round: the LV2 bundle in the lilv test host,
# which plays a song-position path and hands the plug-in a time:Position (frame, speed) in every
# block, counted in its own frames, so the path is the same on any machine (no clock races the
# commands). The input is a beep of 120 ms every 200 ms.
#   host_settle_test.sh <lilv test host> <LV2 bundle folder> <plug-in URI>
# The path: 0-6 s, a skip to 20 and on to 26, back to 21 (the first wrap) and on to 30, back to 6
# (the second wrap) and on to 47. A listen covered at 90 % settles on a stop or a wrap by itself
# (a song shorter than 45 s is covered once heard through): at each wrap the heard seconds stay
# short of that (12 of 26, 16 of 30). Checks, from outside the plug-in:
#   - the listen settles by its count of wraps once 45 seconds are heard of a 45-second span,
#     exactly there: the trace names it with the note's numbers (0:45, 2 wraps), once, and
#     nothing settled before it (a settle by coverage, by silence or earlier by wrap would leave
#     no such line or other numbers);
#   - the heard map the plug-in keeps on disk (the ".cover" record of memory by ear, written by
#     its decision tick once the opening's fingerprint is complete) holds seconds 0..44 and no
#     other (the map stops growing once the listen settled, though the path plays on to 47);
#   - the saved state it remembers (".state", written only once the listen settled) says
#     mapSettled="1".
# Waits (up to 120 s each, not a measure) for the plug-in's own threads to write what it checks.
set -uo pipefail

harness="$1"
bundle="$2"
uri="$3"
command -v python3 >/dev/null 2>&1 || { echo "SKIP: python3 is not installed"; exit 77; }

work="$(mktemp -d "${TMPDIR:-/tmp}/quorven-host-settle.XXXXXX")"
harness_pid=""
cleanup() {
    exec 9>&- 2>/dev/null
    [ -n "$harness_pid" ] && kill "$harness_pid" 2>/dev/null && wait "$harness_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
export HOME="$work/home" TANDEL_HOME="$work/home" TANDEL_TRACE=1 DISPLAY=":65000"
mkdir -p "$HOME/.tandel"

fail() { echo "FAIL: $*"; grep -v "RIDER\|SERVO" "$work/host.txt" | tail -30; exit 1; }

# Waits until command "$@" succeeds while the host runs; fails naming $what when the host ends
# first or after 120 s.
wait_for() {
    for _ in $(seq 600); do
        "$@" && return 0
        kill -0 "$harness_pid" 2>/dev/null || fail "the host ended before $what"
        sleep 0.2
    done
    fail "no $what after 120 s"
}

mkfifo "$work/host-in"
"$harness" "$bundle" "$uri" --transport "0-6,20-26,21-30,6-47" <"$work/host-in" >"$work/host.txt" 2>&1 &
harness_pid=$!
exec 9>"$work/host-in"

what="end of the path" wait_for grep -q '^TRANSPORT_DONE' "$work/host.txt"
what="settle line in the trace" wait_for grep -q 'SETTLE-BY-WRAP' "$work/host.txt"
memory_written() { compgen -G "$HOME/.tandel/heard/*.state" >/dev/null && compgen -G "$HOME/.tandel/heard/*.cover" >/dev/null; }
what="remembered state" wait_for memory_written
# The cover record is written again by later ticks as the map grows.
cover_holds_the_span() {
    python3 -c 'import glob, sys
raw = open(glob.glob(sys.argv[1] + "/*.cover")[0], "rb").read()
sys.exit(0 if len(raw) == 249 and all(raw[24 + s // 8] >> (s % 8) & 1 for s in range(45)) else 1)' "$HOME/.tandel/heard" 2>/dev/null
}
what="cover record holding seconds 0..44" wait_for cover_holds_the_span
exec 9>&-
wait "$harness_pid" 2>/dev/null
harness_pid=""

python3 - "$HOME/.tandel/heard" "$work/host.txt" <<'EOF' || fail "see above"
import glob, re, struct, sys
folder, log = sys.argv[1], sys.argv[2]
text = open(log, errors="replace").read()
settles = re.findall(r"SETTLE-BY-(\w+)", text)
lines = re.findall(r"SETTLE-BY-WRAP heard (\d+):(\d\d) .*?(\d+) wraps", text)
print("settle lines:", settles)
if settles != ["WRAP"] or len(lines) != 1:
    sys.exit("expected one settle, by wrap")
span = int(lines[0][0]) * 60 + int(lines[0][1])
wraps = int(lines[0][2])
print(f"settled by wrap: heard {span} s, {wraps} wraps")
if (span, wraps) != (45, 2):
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
# The map stops growing once the listen settled: seconds 0..44, none after.
if (first, last, count) != (0, 44, 45) or heard != list(range(45)):
    sys.exit(f"the heard map should hold seconds 0..44 and no other: {sorted(set(range(45)) ^ set(heard))}, count {count}")
blob = open(states[0], "rb").read()
xml = blob[8:].decode("utf-8", "replace")   # JUCE's binary XML: magic, size, then the text
if 'mapSettled="1"' not in xml:
    sys.exit("the remembered state does not say the listen settled")
print("remembered state: mapSettled=1")
EOF
echo "PASS"
