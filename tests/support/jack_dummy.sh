# The one home of the tests' JACK server on the dummy backend and of their recorder, for the
# real-host scripts (sourced) and the C++ fixture (support/DummyJack, which runs this file).
# Sourced:
#   need_tools TOOL...       exits 77 (skipped) naming the first one missing
#   start_dummy_jack NAME    sets work, server and jackd_pid; exits 77 when jackd cannot start
#                            (jackd_options, when set, adds options of jackd's)
#   record_ports FILE SECONDS BITS PORT...
#                            records PORTs into the WAV FILE (one channel each, all in the same
#                            cycles) for SECONDS at BITS bits
#   iodelay_frames FILE      the last whole-frame delay jack_iodelay printed into FILE (empty
#                            when it measured none)
#   A JACK client that handles no signal is started with LD_PRELOAD="$QV_JACK_CLEAN_EXIT"
#   (support/JackCleanExit.c; the tests' build sets it), so that SIGTERM closes its client first.
#   The work folder is removed and jackd stopped when the script ends.
# Run:
#   jack_dummy.sh serve NAME [sync] [DRIVER-OPTION...]
#                                     becomes jackd, a server named NAME (synchronous with sync),
#                                     with options of the dummy backend after the defaults
#   jack_dummy.sh record FILE SECONDS BITS PORT...   record_ports, on $JACK_DEFAULT_SERVER
#   jack_dummy.sh iodelay-frames FILE                iodelay_frames

# The words of jackd on the dummy backend at 48 kHz, 512 frames (support/DummyJack.h's
# kPeriodFrames), one a line: `dummy_jackd_words NAME OPTION...`. Never started for a client by
# libjack: JACK_NO_START_SERVER is set wherever this file is used.
dummy_jackd_words() {
    local name="$1"; shift
    printf '%s\n' jackd --no-realtime "$@" -n "$name" -d dummy -r 48000 -p 512
}

# A synchronous server (every cycle waits for every client, up to 2 s): a client slowed down by
# a loaded machine keeps its place in the stream instead of missing cycles.
sync_jackd_options="--sync -t 2000"

need_tools() {
    for tool in "$@"; do
        if ! command -v "$tool" >/dev/null 2>&1; then
            echo "SKIP: $tool is not installed (scripts/setup.sh installs it)"
            exit 77
        fi
    done
}

# libjack registers every server of the machine in eight slots and frees a dead server's slot only
# when a server of the same name starts again: a killed server keeps its slot for good under a name
# used once. The tests' servers take one of eight fixed names instead ("qvjack-0".."qvjack-7"), each
# held by a lock on /tmp/qv-jack-slot-K.lock while its server lives (support/DummyJack does the same).
# `claim_jack_slot FIRST` takes the first free one from FIRST on: sets server and slot_fd.
claim_jack_slot() {
    local first="$1" i k
    for i in 0 1 2 3 4 5 6 7; do
        k=$(( (first + i) % 8 ))
        exec {slot_fd}>>"/tmp/qv-jack-slot-$k.lock"
        if flock -n "$slot_fd"; then
            server="qvjack-$k"
            slot=$k
            return 0
        fi
        exec {slot_fd}>&-
    done
    slot_fd=""
    return 1
}

start_dummy_jack() {
    work="$(mktemp -d "${TMPDIR:-/tmp}/$1.XXXXXX")"
    server=""
    slot=-1
    slot_fd=""
    jackd_pid=""
    trap 'cleanup_dummy_jack' EXIT
    # The plug-in needs no screen. JUCE falls back to display :0 when DISPLAY is unset, and a
    # foreign X server there may drop the connection and end the host: name one that cannot exist.
    export DISPLAY=":65000"
    export HOME="$work/home" TANDEL_HOME="$work/home" JACK_NO_START_SERVER=1
    mkdir -p "$HOME"
    # Every slot taken (other tests' servers, a foreign server's) is a wait, for up to three minutes.
    local words deadline=$((SECONDS + 180))
    while [ "$SECONDS" -lt "$deadline" ]; do
        if [ -z "$slot_fd" ] && ! claim_jack_slot $((slot + 1)); then
            sleep 0.3
            continue
        fi
        export JACK_DEFAULT_SERVER="$server"
        # shellcheck disable=SC2086
        mapfile -t words < <(dummy_jackd_words "$server" ${jackd_options:-})
        "${words[@]}" >"$work/jackd.log" 2>&1 &
        jackd_pid=$!
        while kill -0 "$jackd_pid" 2>/dev/null && [ "$SECONDS" -lt "$deadline" ]; do
            if jack_wait -w -t 1 >/dev/null 2>&1 && kill -0 "$jackd_pid" 2>/dev/null; then
                return 0
            fi
        done
        kill -0 "$jackd_pid" 2>/dev/null && break
        wait "$jackd_pid" 2>/dev/null
        jackd_pid=""
        grep -q "already active" "$work/jackd.log" || break
        # A name a server left running by a dead test still uses is given up for the next one.
        if ! grep -q "Too many servers" "$work/jackd.log"; then
            exec {slot_fd}>&-
            slot_fd=""
        fi
        sleep "0.$((RANDOM % 9 + 1))"
    done
    echo "SKIP: jackd could not start on the dummy backend:"
    cat "$work/jackd.log" 2>/dev/null
    exit 77
}

record_ports() {
    local file="$1" seconds="$2" bits="$3"; shift 3
    timeout 120 jack_rec -f "$file" -d "$seconds" -b "$bits" -B 1048576 "$@" >/dev/null 2>&1
}

iodelay_frames() {
    # Its figure has decimals (324.98 for a 325-frame loop): rounded, never cut.
    tr '\r' '\n' <"$1" | sed -nE 's/^ *([0-9]+\.[0-9]+) frames .*/\1/p' | tail -1 | awk '{ printf "%d\n", $1 + 0.5 }'
}

cleanup_dummy_jack() {
    [ -n "$jackd_pid" ] && kill "$jackd_pid" 2>/dev/null && wait "$jackd_pid" 2>/dev/null
    rm -rf "$work"
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
    set -u
    export JACK_NO_START_SERVER=1
    case "${1:-}" in
        serve)
            name="$2"; shift 2
            options=()
            if [ "${1:-}" = sync ]; then
                read -r -a options <<<"$sync_jackd_options"
                shift
            fi
            mapfile -t words < <(dummy_jackd_words "$name" "${options[@]}")
            # What is left are options of the dummy backend's own (-p 128, -C 0 -P 0): a later
            # one wins over the defaults above.
            exec "${words[@]}" "$@" ;;
        record)
            shift
            record_ports "$@" ;;
        iodelay-frames)
            iodelay_frames "$2" ;;
        *)
            echo "usage: jack_dummy.sh serve NAME [sync] [DRIVER-OPTION...] | record FILE SECONDS BITS PORT... | iodelay-frames FILE" >&2
            exit 2 ;;
    esac
fi
