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
#   jack_dummy.sh serve NAME [sync]   becomes jackd, a server named NAME (synchronous with sync)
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

start_dummy_jack() {
    work="$(mktemp -d "${TMPDIR:-/tmp}/$1.XXXXXX")"
    server="$1-$$"
    jackd_pid=""
    trap 'cleanup_dummy_jack' EXIT
    # The plug-in needs no screen. JUCE falls back to display :0 when DISPLAY is unset, and a
    # foreign X server there may drop the connection and end the host: name one that cannot exist.
    export DISPLAY=":65000"
    export HOME="$work/home" TANDEL_HOME="$work/home" JACK_DEFAULT_SERVER="$server" JACK_NO_START_SERVER=1
    mkdir -p "$HOME"
    local words
    # shellcheck disable=SC2086
    mapfile -t words < <(dummy_jackd_words "$server" ${jackd_options:-})
    "${words[@]}" >"$work/jackd.log" 2>&1 &
    jackd_pid=$!
    if ! jack_wait -w -t 30 >/dev/null 2>&1; then
        echo "SKIP: jackd could not start on the dummy backend:"
        cat "$work/jackd.log"
        exit 77
    fi
}

record_ports() {
    local file="$1" seconds="$2" bits="$3"; shift 3
    timeout 120 jack_rec -f "$file" -d "$seconds" -b "$bits" -B 1048576 "$@" >/dev/null 2>&1
}

iodelay_frames() {
    tr '\r' '\n' <"$1" | sed -nE 's/^ *([0-9]+)\.[0-9]+ frames .*/\1/p' | tail -1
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
            options=()
            [ "${3:-}" = sync ] && read -r -a options <<<"$sync_jackd_options"
            mapfile -t words < <(dummy_jackd_words "$2" "${options[@]}")
            exec "${words[@]}" ;;
        record)
            shift
            record_ports "$@" ;;
        iodelay-frames)
            iodelay_frames "$2" ;;
        *)
            echo "usage: jack_dummy.sh serve NAME [sync] | record FILE SECONDS BITS PORT... | iodelay-frames FILE" >&2
            exit 2 ;;
    esac
fi
