# Sourced by the real-host scripts: checks their tools, makes a work folder with a HOME of its
# own, and starts jackd on the dummy backend (48 kHz, 512) as a server of their own.
#   need_tools TOOL...    exits 77 (skipped) naming the first one missing
#   start_dummy_jack NAME  sets work, server and jackd_pid; exits 77 when jackd cannot start
#                          (jackd_options, when set, adds options of jackd's)
# The work folder is removed and jackd stopped when the script ends.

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
    export HOME="$work/home" TANDEL_HOME="$work/home" JACK_DEFAULT_SERVER="$server"
    mkdir -p "$HOME"
    # jackd_options: more of jackd's options (a script that compares its clients' output sample
    # by sample runs it synchronously).
    jackd --no-realtime ${jackd_options:-} -n "$server" -d dummy -r 48000 -p 512 >"$work/jackd.log" 2>&1 &
    jackd_pid=$!
    if ! jack_wait -w -t 30 >/dev/null 2>&1; then
        echo "SKIP: jackd could not start on the dummy backend:"
        cat "$work/jackd.log"
        exit 77
    fi
}

cleanup_dummy_jack() {
    [ -n "$jackd_pid" ] && kill "$jackd_pid" 2>/dev/null && wait "$jackd_pid" 2>/dev/null
    rm -rf "$work"
}
