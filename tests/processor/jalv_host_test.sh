#!/usr/bin/env bash
# The LV2 bundle in a real host: jalv on jackd's dummy backend.
#   jalv_host_test.sh <LV2 bundle folder's parent> <plug-in URI>
# Checks: jalv lists exactly the parameters the bundle's description declares (read with serdi,
# 89 of them); audio from a metronome passes through the plug-in unchanged in level; a state
# handed over by the host (jalv -l) reaches the processor's restore (a state on the old
# send-dial scale is converted, seen in its trace); repeated load and unload without a network,
# each load held past several ticks, leaves nothing in HOME but the install identity. Exits 77 (skipped) when jalv, jackd or serdi is missing or
# jackd cannot start.
set -uo pipefail

lv2_dir="$1"
uri="$2"

. "$(dirname "$0")/../support/jack_dummy.sh"
need_tools jalv jackd jack_wait jack_metro jack_connect jack_rec serdi python3
start_dummy_jack quorven-jalv
export LV2_PATH="$lv2_dir"

fail() { echo "FAIL: $*"; exit 1; }

bundle="$(ls -d "$lv2_dir"/*.lv2 | head -1)"
[ -f "$bundle/dsp.ttl" ] || fail "no dsp.ttl in $bundle"

# 1. The parameters the description declares, and the ones jalv offers.
serdi -i turtle -o ntriples "$bundle/dsp.ttl" 2>/dev/null \
    | awk '$2 == "<http://www.w3.org/1999/02/22-rdf-syntax-ns#type>" && $3 == "<http://lv2plug.in/ns/lv2core#Parameter>" { print $1 }' \
    | sed -E 's/.*[#:]([A-Za-z0-9_]+)>$/\1/' | sort >"$work/declared.txt"
declared=$(wc -l <"$work/declared.txt")
[ "$declared" -eq 89 ] || fail "the description declares $declared parameters, not 89"

(sleep 2; echo controls; sleep 1) | timeout 120 jalv -n qvstrip "$uri" >"$work/controls.txt" 2>&1
sed -nE 's/^(> )?[a-z_]*strip_([A-Za-z0-9]+) = .*/\2/p' "$work/controls.txt" | sort -u >"$work/offered.txt"
if ! diff -q "$work/declared.txt" "$work/offered.txt" >/dev/null; then
    diff "$work/declared.txt" "$work/offered.txt" | head -20
    fail "jalv offers other parameters than the description declares"
fi
echo "jalv lists all $declared parameters"

# 2. Audio passes: a metronome into the plug-in, the plug-in's output recorded.
jack_metro -n metro -b 240 -f 880 -A 0.5 >/dev/null 2>&1 &
metro_pid=$!
# jalv runs until the recording is done: it reads a pipe this script holds open and leaves when
# the script closes it. Its ports are waited for (a loaded machine starts it late); the time
# bounds only stop a hang.
mkfifo "$work/run-in"
timeout 120 jalv -n qvstrip "$uri" <"$work/run-in" >"$work/run.txt" 2>&1 &
jalv_pid=$!
exec 7>"$work/run-in"
for _ in $(seq 600); do jack_lsp 2>/dev/null | grep -q '^qvstrip:audio_in_1$' && break; sleep 0.1; done
# The decision tick's first runs (within a second of loading) come before the recording.
sleep 2
jack_connect metro:240_bpm qvstrip:audio_in_1 || fail "cannot connect the metronome"
jack_connect metro:240_bpm qvstrip:audio_in_2 || true
record_ports "$work/out.wav" 2 16 qvstrip:audio_out_1
exec 7>&-
kill "$metro_pid" 2>/dev/null
wait "$jalv_pid" 2>/dev/null
peak=$(python3 - "$work/out.wav" <<'EOF'
import sys, wave, struct
w = wave.open(sys.argv[1])
n = w.getnframes()
data = w.readframes(n)
width = w.getsampwidth()
vals = struct.unpack("<%dh" % (len(data) // 2), data) if width == 2 else [0]
print(max(abs(v) for v in vals) / 32768.0 if vals else 0.0)
EOF
)
python3 -c "import sys; sys.exit(0 if 0.3 < float('$peak') < 0.7 else 1)" \
    || fail "the recorded output peaks at $peak, the metronome's clicks peak at 0.5"
echo "audio passes through (output peak $peak)"
# The decision tick ran in the host (the first tick comes within a second) and no phase threw.
if grep -q '^\[tick\] ' "$work/run.txt"; then
    grep '^\[tick\] ' "$work/run.txt" | head -5
    fail "a phase of the decision tick threw in the host"
fi

# 3. State handed over by the host. The processor's state in the framework's memory-block text
#    ("<bytes>.<6-bit text>"), with the send dials on the old scale (no sendDialVer).
mkdir -p "$work/state"
python3 - "$work/state" "$uri" <<'EOF'
import sys, struct
folder, uri = sys.argv[1], sys.argv[2]
xml = b'<?xml version="1.0" encoding="UTF-8"?>\n<Tandel tandelStyle="ixomar"><PARAM id="trimVerb" value="100.0"/><PARAM id="macBright" value="150.0"/></Tandel>'
blob = struct.pack("<II", 0x21324356, len(xml) + 1) + xml + b"\0"
table = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+"
bits = int.from_bytes(blob, "little")
chars = ((len(blob) * 8) + 5) // 6
text = "%d." % len(blob) + "".join(table[(bits >> (6 * i)) & 63] for i in range(chars))
open(folder + "/manifest.ttl", "w").write(
    "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
    "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
    "<state.ttl> a pset:Preset ; lv2:appliesTo <%s> ; rdfs:seeAlso <state.ttl> .\n" % uri)
open(folder + "/state.ttl", "w").write(
    "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
    "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n"
    "<> a pset:Preset ; lv2:appliesTo <%s> ;\n  state:state [ <%s:StateString> \"%s\" ] .\n" % (uri, uri, text))
EOF
(sleep 3) | TANDEL_TRACE=1 timeout 120 jalv -n qvstrip -l "$work/state" "$uri" >"$work/restore.txt" 2>&1
grep -q "HONEST-DIAL trimVerb 100.0 -> 63.1" "$work/restore.txt" \
    || { cat "$work/restore.txt" | tail -20; fail "the state jalv handed over did not reach the processor's restore"; }
echo "state restored through the host"

# 4. Repeated load and unload without a network: each load is held past several decision ticks
#    (the first comes 0.5 to 1 s after loading, then every 0.5 s), so whatever the plug-in writes
#    while it runs has been written. Left in HOME may be only what a processor keeps by design:
#    the house rulebooks it installs, the engineer it remembers and the install identity its
#    decision-server client makes once per user. No live file, no temporary, no log, no cache.
rm -rf "$HOME" && mkdir -p "$HOME"
isolate=()
if unshare -n true 2>/dev/null; then isolate=(unshare -n); fi
# Four hosts at a time, as several host processes sharing one HOME would.
for round in $(seq 0 4); do
    pids=()
    for j in 1 2 3 4; do
        i=$((round * 4 + j))
        (sleep 2.5) | timeout -k 10 120 "${isolate[@]}" jalv -n "qvstrip$i" "$uri" >/dev/null 2>&1 &
        pids+=($!)
    done
    for pid in "${pids[@]}"; do
        wait "$pid" || fail "a load of round $round failed"
    done
done
kept='^\./\.tandel(/rulebooks(/(ixomar|tovi_marsk|ombe|ultimate|blank)\.json)?|/last_engineer\.txt|/install\.json)?$'
left=$(cd "$HOME" && find . -mindepth 1 | grep -Ev "$kept" | head -20)
[ -z "$left" ] || fail "files left in HOME after loading and unloading: $left"
[ -f "$HOME/.tandel/install.json" ] || fail "no install identity was written while the plug-in ran its ticks"
python3 -c "import json,sys; d=json.load(open(sys.argv[1])); sys.exit(0 if len(d.get('installId','')) == 32 else 1)" \
    "$HOME/.tandel/install.json" || fail "the install identity is not one id: $(head -c 200 "$HOME/.tandel/install.json")"
echo "20 loads and unloads of 2.5 s${isolate:+ without a network} left only the house books, the remembered engineer and the install identity in HOME"
echo "PASS"
