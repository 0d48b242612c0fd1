# shellcheck shell=sh disable=SC2034,SC2154 # variables shared with the caller
# Sourced by scripts/test and scripts/demo: the one line that says what a
# long step is doing. At a terminal a background ticker rewrites it in place
# every second; elsewhere the caller prints a line per stage instead.
#
# The caller sets `scratch` to a private temporary directory of its own
# before ticker_start, and calls ticker_stop when the step ends and from its
# EXIT trap.

# Sets at_terminal (yes or no) and, at a terminal, columns.
progress_init() {
    at_terminal=no
    ticker=""
    if [ -t 1 ]; then
        at_terminal=yes
        # A line longer than the terminal is wide could not be rewritten in place.
        columns=$(stty size 0<&1 2>/dev/null | cut -d ' ' -f 2)
        [ "${columns:-0}" -gt 20 ] || columns=80
    fi
}

elapsed_since() { # epoch-seconds
    s=$(($(date +%s) - $1))
    if [ "$s" -ge 60 ]; then echo "$((s / 60))m$((s % 60))s"; else echo "${s}s"; fi
}

# What a CMake build has done so far, from its build directory.
build_progress() { # build-dir
    marks=$1/CMakeFiles/Progress
    if [ -f "$marks/count.txt" ]; then
        echo "building, $(find "$marks" -name '[0-9]*' | wc -l)/$(cat "$marks/count.txt") steps"
    elif [ -f "$1/Makefile" ]; then
        echo "building"
    else
        echo "configuring"
    fi
}

# Starts rewriting the line with what COMMAND prints, once a second, until
# ticker_stop.
ticker_start() { # command...
    : >"$scratch/ticking"
    rm -f "$scratch/ticker-ready"
    (
        # A TERM that came before this trap is set would be lost, so
        # ticker_stop sends one only once the ticker is ready; before that it
        # only removes the flag, which the ticker reads before every nap. The
        # ticker also ends when the script that started it is gone.
        trap 'kill "${nap:-}" 2>/dev/null; exit 0' TERM
        : 2>/dev/null >"$scratch/ticker-ready"
        while [ -e "$scratch/ticking" ] && kill -0 "$$" 2>/dev/null; do
            printf '\r\033[K%s' "$("$@" | cut -c "1-$((columns - 1))")"
            sleep 1 &
            nap=$!
            wait "$nap"
        done
    ) &
    ticker=$!
}

# Stops the ticker and waits until it has ended; it may be called any time.
ticker_stop() {
    [ -n "${ticker:-}" ] || return 0
    rm -f "$scratch/ticking"
    if [ -e "$scratch/ticker-ready" ]; then kill "$ticker" 2>/dev/null || true; fi
    wait "$ticker" 2>/dev/null || true
    rm -f "$scratch/ticker-ready"
    ticker=""
}
