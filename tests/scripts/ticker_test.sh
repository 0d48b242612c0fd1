#!/bin/sh
# The ticker of scripts/lib/progress.sh, which rewrites a step's line at a
# terminal, always ends: stopped right after it starts, many times in a row
# under each shell, in a script that traps TERM as scripts/test does; and by
# itself when the script that started it is killed. A ticker left running
# draws its line.
# Usage: ticker_test.sh SOURCE_DIR
set -eu
lib=$1/scripts/lib/progress.sh

tmp=$(mktemp -d "${TMPDIR:-/tmp}/ticker-test.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM
failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }
# Whether process PID is running (an orphan's zombie that nobody reaps is not).
running() { # pid
    read -r stat 2>/dev/null </proc/"$1"/stat || return 1
    state=${stat##*) }
    [ "${state%% *}" != Z ]
}

# start-stop.sh LIB SCRATCH WAIT: starts the ticker, waits until it has drawn
# its line if WAIT is yes, and stops it.
cat >"$tmp/start-stop.sh" <<'EOF'
set -eu
. "$1"
scratch=$2 columns=80 ticker=""
trap 'exit 130' INT TERM
ticker_start echo "working"
if [ "$3" = yes ]; then
    until grep -q working "$scratch/line" 2>/dev/null; do sleep 0.05; done
fi
ticker_stop
EOF
# started.sh LIB SCRATCH: starts the ticker, says which process it is, and
# becomes a process that waits to be killed.
cat >"$tmp/started.sh" <<'EOF'
set -eu
. "$1"
scratch=$2 columns=80 ticker=""
ticker_start echo "working"
echo "$ticker" >"$scratch/ticker.pid"
exec sleep 300
EOF

for shell in dash bash; do
    if ! command -v "$shell" >/dev/null; then
        echo "$shell is not installed: its cases are skipped"
        continue
    fi
    scratch=$tmp/$shell
    mkdir "$scratch"

    # A stop that comes before the ticker has set its trap: the old ticker
    # missed it in nearly every try and then ran for ever. Each try takes a
    # few milliseconds; ten seconds mean it hangs.
    try=1
    while [ "$try" -le 100 ]; do
        status=0
        timeout -k 5 10 "$shell" "$tmp/start-stop.sh" "$lib" "$scratch" no >"$scratch/line" 2>&1 ||
            status=$?
        if [ "$status" -ne 0 ]; then
            fail "$shell: the ticker stopped at once did not end (try $try, status $status)"
            cat "$scratch/line"
            break
        fi
        try=$((try + 1))
    done

    # Left running, it draws the line in place, and it stops.
    status=0
    timeout -k 5 60 "$shell" "$tmp/start-stop.sh" "$lib" "$scratch" yes >"$scratch/line" 2>&1 ||
        status=$?
    [ "$status" -eq 0 ] || fail "$shell: the ticker that drew its line did not end (status $status)"
    [ "$(cat "$scratch/line")" = "$(printf '\r\033[Kworking')" ] ||
        { fail "$shell: the ticker drew something else than its line:"; od -c "$scratch/line"; }

    # The script that started it is killed: the ticker ends by itself.
    "$shell" "$tmp/started.sh" "$lib" "$scratch" >/dev/null 2>&1 &
    script=$!
    tries=0
    until [ -s "$scratch/ticker.pid" ] || [ "$tries" -ge 600 ]; do sleep 0.05; tries=$((tries + 1)); done
    kill -KILL "$script"
    wait "$script" 2>/dev/null || true
    ticker=$(cat "$scratch/ticker.pid" 2>/dev/null || true)
    tries=0
    while [ -n "$ticker" ] && running "$ticker" && [ "$tries" -lt 400 ]; do
        sleep 0.05; tries=$((tries + 1))
    done
    if [ -z "$ticker" ]; then
        fail "$shell: the script did not start the ticker"
    elif running "$ticker"; then
        fail "$shell: the ticker went on after its script was killed"
        kill "$ticker"
    fi
done

[ "$failures" -eq 0 ] && echo "the ticker always ends"
exit $((failures != 0))
