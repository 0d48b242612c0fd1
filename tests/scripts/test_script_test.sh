#!/bin/sh
# shellcheck disable=SC2016 # the stand-ins are written in single quotes
# Runs scripts/test with stand-ins for cmake, ctest, scripts/deps and
# scripts/fuzz (each takes a moment, ctest colours its text as it does at a
# terminal), at a pseudo-terminal and without one, and checks the exit status,
# what stays on the screen and the summary line; with the real cmake and ctest
# on a throw-away project, how a test that times out and a fail reason of
# several lines are reported; that Ctrl-C ends it at once, leaving nothing
# behind; and, at a terminal of the test's own standing for the user's, that
# running scripts/test at a pseudo-terminal never changes the modes of the
# terminal the test runs at, whether it ends or is killed.
# Usage: test_script_test.sh SOURCE_DIR. Exit status 77: skipped.
# (test_script_test.sh SOURCE_DIR --at-own-terminal TMP is the part that runs
# at the test's own terminal.)
set -eu
source_dir=$1
at_own_terminal=no
if [ "${2-}" = --at-own-terminal ]; then
    at_own_terminal=yes
    tmp=$3
else
    if ! command -v script >/dev/null; then
        echo "skipped: script (util-linux) is not installed (scripts/deps installs it)"
        exit 77
    fi
    tmp=$(mktemp -d "${TMPDIR:-/tmp}/script-test-test.XXXXXX")
fi

failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }
child="" group=""
# Stops the run in progress, if any, as Ctrl-C at its terminal would, and
# script with it.
# shellcheck disable=SC2317 # called by the trap
clean_up() {
    if [ -n "$child" ]; then
        [ -z "$group" ] || kill -s INT -- "-$group" 2>/dev/null || true
        kill "$child" 2>/dev/null || true
        wait "$child" 2>/dev/null || true
    fi
    [ "$at_own_terminal" = yes ] || rm -rf "$tmp"
}
trap clean_up EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

tree=$tmp/tree bin=$tmp/bin
cr=$(printf '\r')
clear_line="$cr$(printf '\033')\\[K" # as a pattern

# start NAME terminal|pipe [VARIABLE=VALUE...]: starts scripts/test in the
# background, its output to $tmp/NAME.raw, its temporary files in
# $tmp/NAME.tmp, and sets child. At a terminal, $tmp/NAME.pid names the
# process group that a Ctrl-C at that terminal reaches (see started). script
# gets an input of its own: it must not read the terminal the test runs at,
# nor change its modes. Ctrl-C works as after a start from an interactive
# shell, where a background job would ignore it.
start() {
    name=$1 how=$2; shift 2
    mkdir "$tmp/$name.tmp"
    set -- env --default-signal=INT,QUIT PATH="$bin:$PATH" TMPDIR="$tmp/$name.tmp" "$@"
    if [ "$how" = terminal ]; then
        (cd "$tree" && exec "$@" SHELL=/bin/sh PID_FILE="$tmp/$name.pid" \
            script -qec 'echo $$ >"$PID_FILE"; exec sh scripts/test' /dev/null) \
            </dev/null >"$tmp/$name.raw" 2>&1 &
    else
        (cd "$tree" && exec "$@" sh scripts/test) </dev/null >"$tmp/$name.raw" 2>&1 &
    fi
    child=$!
}
# finish NAME: waits for the run to end; sets status and leaves in
# $tmp/NAME.screen what stays on the screen, each line as it was last
# rewritten.
finish() {
    status=0
    wait "$child" || status=$?
    child="" group=""
    sed -e "s/$cr\$//" -e "s/.*$clear_line//" "$tmp/$1.raw" >"$tmp/$1.screen"
}
run() { # NAME terminal|pipe [VARIABLE=VALUE...]
    start "$@"
    finish "$1"
}
# Waits until something is written to FILE (at most a minute); returns
# non-zero if nothing is.
await() { # file
    tries=0
    until [ -s "$1" ] || [ "$tries" -ge 600 ]; do sleep 0.1; tries=$((tries + 1)); done
    [ -s "$1" ] || { fail "$1 was not written within a minute"; return 1; }
}
# Waits until the run at a terminal NAME has started; sets group.
started() { # name
    await "$tmp/$1.pid" && group=$(cat "$tmp/$1.pid")
}
# The processes left in a process group, zombies aside.
left_in_group() { # process-group
    cat /proc/[0-9]*/stat 2>/dev/null | awk -v group="$1" '
        { fields = $0; sub(/.*\) /, "", fields); split(fields, f, " ") }
        f[3] == group && f[1] != "Z" { print }'
}

if [ "$at_own_terminal" = yes ]; then
    # stdin is the test's own terminal, which stands for the user's.
    [ -t 0 ] || { echo "FAILED: not at a terminal"; exit 1; }
    modes=$(stty -g)
    run modes-ended terminal
    [ "$status" -eq 0 ] || { fail "modes-ended: exit status $status, not 0"; cat "$tmp/modes-ended.raw"; }
    [ "$(stty -g)" = "$modes" ] ||
        fail "the run at a pseudo-terminal changed the modes of the terminal the test runs at: $(stty -a)"

    # Killed as ctest kills a test at its time-out: script and everything
    # under it at once, with no chance to clean up.
    start modes-killed terminal
    if started modes-killed && await "$tree/build/CMakeFiles/Progress/count.txt"; then
        kill -s KILL "$child"
        kill -s KILL -- "-$group" 2>/dev/null || true
    fi
    finish modes-killed
    [ "$(stty -g)" = "$modes" ] ||
        fail "the run at a pseudo-terminal, killed, changed the modes of the terminal the test runs at: $(stty -a)"
    exit $((failures != 0))
fi

mkdir -p "$tree/scripts" "$bin"
cp "$source_dir/scripts/test" "$tree/scripts/test"
cp -R "$source_dir/scripts/lib" "$tree/scripts/lib"
printf '#!/bin/sh\nexit 0\n' >"$tree/scripts/deps"

# A build of four steps, marked in CMakeFiles/Progress as CMake's makefiles do;
# FAKE_BROKEN_BUILD names a build directory whose build fails.
cat >"$bin/cmake" <<'EOF'
#!/bin/sh
case $1 in
    -S) mkdir -p "$4"; : >"$4/Makefile"; echo "-- Configuring done" ;;
    --build)
        marks=$2/CMakeFiles/Progress
        mkdir -p "$marks"; echo 4 >"$marks/count.txt"
        for i in 1 2 3 4; do
            echo "[ $((i * 25))%] Building CXX object step$i.o"; : >"$marks/$i"; sleep 0.4
            if [ "$i" -eq 2 ] && [ "$2" = "${FAKE_BROKEN_BUILD-}" ]; then
                echo "step2.cpp:1:1: error: expected ';' before '}' token"; exit 2
            fi
        done
        rm -r "$marks" ;;
esac
EOF
# Three tests, one skipped; with FAKE_FAILING_TESTS one of them fails and
# three more fail: one crashes, one times out, one is not run. With
# FAKE_LONG_TEST, the first test runs for a minute, once it has written to
# that file. The results file is written as `ctest -T Test` writes it.
cat >"$bin/ctest" <<'EOF'
#!/bin/sh
dir=$2 status=0
green=$(printf '\033[0;32m') red=$(printf '\033[0;31m') plain=$(printf '\033[0;0m')
tag=20240101-0000
mkdir -p "$dir/Testing/$tag"
printf '%s\nExperimental\n' "$tag" >"$dir/Testing/TAG"
results=$dir/Testing/$tag/Test.xml
total=3
[ -n "${FAKE_FAILING_TESTS-}" ] && total=6
cat >"$results" <<XML
<?xml version="1.0" encoding="UTF-8"?>
<Site Name="fake">
	<Testing>
		<TestList>
			<Test>./launcher.one</Test>
		</TestList>
XML
measurement() { # name value
    printf '\t\t\t\t<NamedMeasurement type="text/string" name="%s">\n' "$1"
    printf '\t\t\t\t\t<Value>%s</Value>\n\t\t\t\t</NamedMeasurement>\n' "$2"
}
result() { # number status name output console-verdict [measurement-name value]...
    number=$1 state=$2 name=$3 output=$4 verdict=$5; shift 5
    echo "$number/$total Test #$number: $name ...$verdict    0.01 sec"
    {
        printf '\t\t<Test Status="%s">\n\t\t\t<Name>%s</Name>\n\t\t\t<Results>\n' "$state" "$name"
        while [ "$#" -gt 0 ]; do measurement "$1" "$2"; shift 2; done
        measurement Environment "#CTEST_RESOURCE_GROUP_COUNT=
ASAN_OPTIONS=detect_leaks=1"
        printf '\t\t\t\t<Measurement>\n\t\t\t\t\t<Value>%s</Value>\n' "$output"
        printf '\t\t\t\t</Measurement>\n\t\t\t</Results>\n\t\t</Test>\n'
    } >>"$results"
}
if [ -n "${FAKE_LONG_TEST-}" ] && [ ! -s "$FAKE_LONG_TEST" ]; then
    echo started >"$FAKE_LONG_TEST"
    sleep 60
fi
result 1 passed launcher.one "fine
" "   ${green}Passed${plain}" "Exit Code" Passed "Exit Value" 0
sleep 0.3
if [ -n "${FAKE_FAILING_TESTS-}" ]; then
    result 2 failed launcher.two "expected &lt;1&gt; &amp; got 2
on two lines
" "***${red}Failed${plain}" "Exit Code" Failed "Exit Value" 8 "Execution Time" 0.01
    result 4 failed launcher.crash "" "***${red}Exception: SegFault${plain}" \
        "Exit Code" SEGFAULT "Exit Value" 0
    result 5 failed launcher.slow "waiting for the window
" "***${red}Timeout${plain}" "Exit Code" Timeout "Exit Value" 0 "Execution Time" 120.004
    result 6 notrun launcher.fixture "Failed test dependencies: launcher.jdk-setup" \
        "***${red}Not Run${plain}" "Completion Status" "Fixture dependency failed"
    status=8
else
    result 2 passed launcher.two "" "   ${green}Passed${plain}" "Exit Code" Passed "Exit Value" 0
fi
result 3 notrun launcher.jdk25 "skipped: no JDK 25
" "***${red}Skipped${plain}" "Completion Status" "SKIP_RETURN_CODE=77"
printf '\t</Testing>\n</Site>\n' >>"$results"
if [ "$status" -eq 0 ]; then
    echo "${green}100% tests passed${plain}, 0 tests failed${plain} out of 2"
else
    echo "20% tests passed, ${red}4 tests failed${plain} out of 5"
fi
exit "$status"
EOF
# Two targets; FAKE_FUZZ_CRASH makes the second find a crash.
cat >"$tree/scripts/fuzz" <<'EOF'
#!/bin/sh
mkdir -p build-fuzz/fuzz
echo "plist_fuzz: Done 1000 runs in 5 second(s)"
if [ -n "${FAKE_FUZZ_CRASH-}" ]; then
    echo "options_fuzz: FAILED (see build-fuzz/options_fuzz_fuzz.log)"
    echo "==1==ERROR: AddressSanitizer: heap-buffer-overflow"
    exit 1
fi
echo "options_fuzz: Done 1000 runs in 5 second(s)"
EOF
chmod +x "$bin/cmake" "$bin/ctest" "$tree/scripts/deps" "$tree/scripts/fuzz"

summary() { tail -n 1 "$tmp/$1.screen" | sed 's/ in [0-9ms]*$//'; }
shows() { # name text: whether the screen holds a line with that text
    grep -qF -- "$2" "$tmp/$1.screen" || { fail "$1: no line \"$2\""; cat "$tmp/$1.raw"; }
}
# Whether scripts/test removed its temporary files.
cleaned_up() { # name
    [ -z "$(ls -A "$tmp/$1.tmp")" ] || fail "$1: left in TMPDIR: $(ls -A "$tmp/$1.tmp")"
}

passed="plain suite 2/3 passed, 1 skipped; ASan + UBSan 2/3 passed, 1 skipped; fuzz targets 2/2 clean"

# Everything passes at a terminal: each phase's line is rewritten in place
# with its progress, and three phase lines and the summary stay.
run pass-terminal terminal
[ "$status" -eq 0 ] || fail "pass-terminal: exit status $status, not 0"
[ "$(summary pass-terminal)" = "scripts/test: all passed ($passed)" ] ||
    { fail "pass-terminal: summary \"$(summary pass-terminal)\""; cat "$tmp/pass-terminal.raw"; }
[ "$(wc -l <"$tmp/pass-terminal.screen")" -eq 4 ] ||
    { fail "pass-terminal: not 4 lines on the screen"; cat "$tmp/pass-terminal.screen"; }
grep -q "${clear_line}1/3 plain suite in build/: building, [0-4]/4 steps, " "$tmp/pass-terminal.raw" ||
    fail "pass-terminal: the build's progress is not shown in place"
shows pass-terminal "1/3 plain suite in build/: 2/3 passed, 1 skipped, "
shows pass-terminal "3/3 fuzz targets for 5 s each in build-fuzz/: 2/2 clean, "
grep -q "100% tests passed" "$tree/build/test-ctest.log" || fail "pass-terminal: no ctest log in build/"
cleaned_up pass-terminal

# The same not at a terminal: plain lines, nothing rewritten.
run pass-pipe pipe
[ "$status" -eq 0 ] || fail "pass-pipe: exit status $status, not 0"
[ "$(summary pass-pipe)" = "scripts/test: all passed ($passed)" ] ||
    { fail "pass-pipe: summary \"$(summary pass-pipe)\""; cat "$tmp/pass-pipe.raw"; }
grep -q "$cr" "$tmp/pass-pipe.raw" && fail "pass-pipe: carriage returns without a terminal"
shows pass-pipe "2/3 ASan + UBSan in build-sanitize/: testing"
cleaned_up pass-pipe

# Failing tests: each with the reason ctest gives and its whole output, a
# test not run counted as failed, and where the logs are.
run test-fails terminal FAKE_FAILING_TESTS=yes
[ "$status" -eq 1 ] || fail "test-fails: exit status $status, not 1"
shows test-fails "---- launcher.two FAILED: exit status 8; its output:"
shows test-fails "expected <1> & got 2"
shows test-fails "on two lines"
shows test-fails "---- launcher.crash FAILED: killed by a signal (SEGFAULT); it printed nothing"
shows test-fails "---- launcher.slow FAILED: timed out after 120 s; its output:"
shows test-fails "waiting for the window"
shows test-fails "---- launcher.fixture FAILED: not run (Fixture dependency failed); its output:"
shows test-fails "Failed test dependencies: launcher.jdk-setup"
shows test-fails "---- the whole ctest output is in build/test-ctest.log (build output: build/test-build.log)"
grep -q "launcher.jdk25" "$tmp/test-fails.screen" && fail "test-fails: the skipped test is reported"
[ "$(summary test-fails)" = "scripts/test: FAILED (plain suite 1/6 passed, 1 skipped, 4 FAILED; ASan + UBSan 1/6 passed, 1 skipped, 4 FAILED; fuzz targets 2/2 clean)" ] ||
    fail "test-fails: summary \"$(summary test-fails)\""

# A broken build and a crashing fuzz target, not at a terminal: the
# compiler's message without the progress lines, the fuzz output.
run build-fails pipe FAKE_BROKEN_BUILD=build-sanitize FAKE_FUZZ_CRASH=yes
[ "$status" -eq 1 ] || fail "build-fails: exit status $status, not 1"
shows build-fails "step2.cpp:1:1: error: expected ';' before '}' token"
shows build-fails "---- the whole build output is in build-sanitize/test-build.log"
shows build-fails "==1==ERROR: AddressSanitizer: heap-buffer-overflow"
grep -q '^\[ *[0-9]*%\]' "$tmp/build-fails.screen" && fail "build-fails: progress lines of the build shown"
[ "$(summary build-fails)" = "scripts/test: FAILED (plain suite 2/3 passed, 1 skipped; ASan + UBSan the build FAILED; fuzz targets 1/2 FAILED)" ] ||
    fail "build-fails: summary \"$(summary build-fails)\""

# The real cmake and ctest on a throw-away project: a test that hangs past its
# time-out is named, with the time it was given; a fail reason of several
# lines (ctest's, for output that lacks what the test expects) is shown whole,
# each further line under the test's name.
tree=$tmp/real-tree bin=$tmp/real-bin
mkdir -p "$tree" "$bin"
cp -R "$tmp/tree/scripts" "$tree/scripts"
cat >"$tree/CMakeLists.txt" <<'EOF'
cmake_minimum_required(VERSION 3.13)
project(throw_away NONE)
enable_testing()
add_test(NAME probe.hangs COMMAND sh -c "echo waiting for the window; exec sleep 120")
set_tests_properties(probe.hangs PROPERTIES TIMEOUT 2)
add_test(NAME probe.expects COMMAND sh -c "echo starting")
set_tests_properties(probe.expects PROPERTIES PASS_REGULAR_EXPRESSION "ready;listening" TIMEOUT 60)
EOF
run real-ctest pipe
[ "$status" -eq 1 ] || fail "real-ctest: exit status $status, not 1"
grep -qE '^---- probe\.hangs FAILED: timed out after [23] s; its output:$' "$tmp/real-ctest.screen" ||
    { fail "real-ctest: the hanging test is not reported as timed out"; cat "$tmp/real-ctest.raw"; }
shows real-ctest "waiting for the window"
shows real-ctest "---- probe.expects FAILED: Required regular expression not found. Regex=[ready"
grep -m 1 -A 3 -F -- "---- probe.expects FAILED:" "$tmp/real-ctest.screen" | tail -n +2 >"$tmp/real-ctest.reason"
printf '     listening\n     ]; its output:\nstarting\n' | cmp -s - "$tmp/real-ctest.reason" ||
    { fail "real-ctest: the fail reason is not shown whole under the name"; cat "$tmp/real-ctest.raw"; }
[ "$(summary real-ctest)" = "scripts/test: FAILED (plain suite 0/2 passed, 2 FAILED; ASan + UBSan 0/2 passed, 2 FAILED; fuzz targets 2/2 clean)" ] ||
    fail "real-ctest: summary \"$(summary real-ctest)\""
tree=$tmp/tree bin=$tmp/bin

# Ctrl-C at the terminal while a test runs: the interrupt reaches the whole
# process group, and scripts/test ends at once with status 130, says where it
# was, and leaves no process and no temporary file behind.
start interrupted terminal FAKE_LONG_TEST="$tmp/long-test-started"
if started interrupted && await "$tmp/long-test-started"; then
    interrupted=$group
    kill -s INT -- "-$group"
    finish interrupted
    [ "$status" -eq 130 ] || { fail "interrupted: exit status $status, not 130"; cat "$tmp/interrupted.raw"; }
    shows interrupted "1/3 plain suite in build/: interrupted, "
    left=$(left_in_group "$interrupted")
    [ -z "$left" ] || fail "interrupted: processes left behind: $left"
    cleaned_up interrupted
fi

# At a terminal of the test's own, whose modes must not change.
status=0
SELF=$0 SOURCE_DIR=$source_dir TMP=$tmp SHELL=/bin/sh \
    script -qec 'exec sh "$SELF" "$SOURCE_DIR" --at-own-terminal "$TMP"' /dev/null \
    </dev/null >"$tmp/own-terminal.out" 2>&1 &
child=$!
wait "$child" || status=$?
child=""
if [ "$status" -ne 0 ]; then
    fail "at a terminal of the test's own: exit status $status"
    cat "$tmp/own-terminal.out"
fi

[ "$failures" -eq 0 ] && echo "scripts/test reports what happened, at a terminal and not, and can be interrupted"
exit $((failures != 0))
