#!/bin/sh
# shellcheck disable=SC2016 # the stand-ins are written in single quotes
# Runs scripts/fuzz with stand-ins for cmake, scripts/deps and a fuzz target,
# and checks that the build takes CMAKE_BUILD_PARALLEL_LEVEL jobs, and that
# the copy of the corpus goes when the run ends and when Ctrl-C stops it,
# leaving no process behind.
# Usage: fuzz_script_test.sh SOURCE_DIR
set -eu
source_dir=$1

tmp=$(mktemp -d "${TMPDIR:-/tmp}/fuzz-script-test.XXXXXX")
child="" group=""
# shellcheck disable=SC2317 # called by the trap
clean_up() {
    if [ -n "$child" ]; then
        [ -z "$group" ] || kill -s INT -- "-$group" 2>/dev/null || true
        wait "$child" 2>/dev/null || true
    fi
    rm -rf "$tmp"
}
trap clean_up EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM
failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }

tree=$tmp/tree bin=$tmp/bin
mkdir -p "$tree/scripts" "$tree/fuzz/corpus/plist_fuzz" "$bin"
cp "$source_dir/scripts/fuzz" "$tree/scripts/fuzz"
printf '#!/bin/sh\nexit 0\n' >"$tree/scripts/deps"
echo "seed" >"$tree/fuzz/corpus/plist_fuzz/seed"
# The build writes its command line to build-fuzz/cmake-build-args and makes
# one target, which runs for a minute when FAKE_SLOW_TARGET names a file,
# once it has written to it.
cat >"$bin/cmake" <<'EOF'
#!/bin/sh
case $1 in
    -S) mkdir -p "$4" ;;
    --build)
        echo "$*" >"$2/cmake-build-args"
        mkdir -p "$2/fuzz"
        cat >"$2/fuzz/plist_fuzz" <<'TARGET'
#!/bin/sh
for argument; do corpus=$argument; done
[ -f "$corpus/seed" ] || { echo "no copy of the corpus"; exit 1; }
if [ -n "${FAKE_SLOW_TARGET-}" ]; then echo started >"$FAKE_SLOW_TARGET"; sleep 60; fi
echo "Done 2 runs in 0 second(s)"
TARGET
        chmod +x "$2/fuzz/plist_fuzz" ;;
esac
EOF
chmod +x "$bin/cmake" "$tree/scripts/deps"

# start NAME [VARIABLE=VALUE...]: starts scripts/fuzz in a process group of
# its own, as from an interactive shell, its temporary files in
# $tmp/NAME.tmp; sets child and group.
start() {
    name=$1; shift
    mkdir "$tmp/$name.tmp"
    (cd "$tree" && exec env --default-signal=INT,QUIT PATH="$bin:$PATH" TMPDIR="$tmp/$name.tmp" "$@" \
        setsid sh scripts/fuzz 1) </dev/null >"$tmp/$name.out" 2>&1 &
    child=$! group=$!
}
finish() {
    status=0
    wait "$child" || status=$?
    child="" group=""
}
# The processes left in a process group, zombies aside.
left_in_group() { # process-group
    cat /proc/[0-9]*/stat 2>/dev/null | awk -v group="$1" '
        { fields = $0; sub(/.*\) /, "", fields); split(fields, f, " ") }
        f[3] == group && f[1] != "Z" { print }'
}
cleaned_up() { # name
    [ -z "$(ls -A "$tmp/$1.tmp")" ] || fail "$1: left in TMPDIR: $(ls -A "$tmp/$1.tmp")"
}

# A whole run, with the build limited to three jobs.
start whole CMAKE_BUILD_PARALLEL_LEVEL=3
finish
[ "$status" -eq 0 ] || { fail "whole: exit status $status, not 0"; cat "$tmp/whole.out"; }
grep -qx "plist_fuzz: Done 2 runs in 0 second(s)" "$tmp/whole.out" ||
    { fail "whole: the target did not run"; cat "$tmp/whole.out"; }
grep -q -- "-j 3\$" "$tree/build-fuzz/cmake-build-args" ||
    fail "whole: built with \"$(cat "$tree/build-fuzz/cmake-build-args")\", not with 3 jobs"
cleaned_up whole

# Ctrl-C while the target runs: it ends at once, with status 130.
start interrupted FAKE_SLOW_TARGET="$tmp/target-started"
tries=0
until [ -s "$tmp/target-started" ] || [ "$tries" -ge 600 ]; do sleep 0.1; tries=$((tries + 1)); done
if [ -s "$tmp/target-started" ]; then
    interrupted=$group
    kill -s INT -- "-$group"
    finish
    [ "$status" -eq 130 ] || { fail "interrupted: exit status $status, not 130"; cat "$tmp/interrupted.out"; }
    left=$(left_in_group "$interrupted")
    [ -z "$left" ] || fail "interrupted: processes left behind: $left"
    cleaned_up interrupted
else
    fail "interrupted: the target did not start within a minute"
    cat "$tmp/interrupted.out"
fi

[ "$failures" -eq 0 ] && echo "scripts/fuzz limits its build and cleans up, interrupted or not"
exit $((failures != 0))
