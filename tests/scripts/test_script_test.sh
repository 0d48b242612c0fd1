#!/bin/sh
# shellcheck disable=SC2016 # the stand-ins are written in single quotes
# Runs scripts/test with stand-ins for cmake, ctest, scripts/deps and
# scripts/fuzz (each takes a moment, ctest colours its text as it does at a
# terminal), at a pseudo-terminal and without one, and checks the exit status,
# what stays on the screen and the summary line.
# Usage: test_script_test.sh SOURCE_DIR. Exit status 77: skipped.
set -eu
source_dir=$1
if ! command -v script >/dev/null; then
    echo "skipped: script (util-linux) is not installed (scripts/deps installs it)"
    exit 77
fi

tmp=$(mktemp -d "${TMPDIR:-/tmp}/script-test-test.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }

tree=$tmp/tree bin=$tmp/bin
mkdir -p "$tree/scripts" "$bin"
cp "$source_dir/scripts/test" "$tree/scripts/test"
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
# Three tests, one skipped; FAKE_FAILING_TEST names one that fails.
cat >"$bin/ctest" <<'EOF'
#!/bin/sh
dir=$2 junit=$5 status=0 verdict=run
green=$(printf '\033[0;32m') red=$(printf '\033[0;31m') plain=$(printf '\033[0;0m')
echo "1/3 Test #1: launcher.one ...   ${green}Passed${plain}    0.01 sec"
sleep 0.3
if [ "${FAKE_FAILING_TEST-}" = launcher.two ]; then
    echo "2/3 Test #2: launcher.two ...***${red}Failed${plain}    0.01 sec"
    echo "expected <1> & got 2"
    status=8 verdict=fail
else
    echo "2/3 Test #2: launcher.two ...   ${green}Passed${plain}    0.01 sec"
fi
echo "3/3 Test #3: launcher.jdk25 ...***${red}Skipped${plain}   0.01 sec"
if [ "$status" -eq 0 ]; then
    echo "${green}100% tests passed${plain}, 0 tests failed${plain} out of 3"
else
    echo "67% tests passed, ${red}1 tests failed${plain} out of 3"
fi
cat >"$dir/$junit" <<JUNIT
<?xml version="1.0" encoding="UTF-8"?>
<testsuite name="fake" tests="3" failures="$((status != 0))" disabled="0" skipped="1">
	<testcase name="launcher.one" classname="launcher.one" time="0.01" status="run">
		<system-out>fine
</system-out>
	</testcase>
	<testcase name="launcher.two" classname="launcher.two" time="0.01" status="$verdict">
		<system-out>expected &lt;1&gt; &amp; got 2
on two lines
</system-out>
	</testcase>
	<testcase name="launcher.jdk25" classname="launcher.jdk25" time="0.01" status="notrun">
		<skipped message="SKIP_RETURN_CODE=77"/>
		<system-out>skipped: no JDK 25
</system-out>
	</testcase>
</testsuite>
JUNIT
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

cr=$(printf '\r')
clear_line="$cr$(printf '\033')\\[K" # as a pattern
# run NAME terminal|pipe [VARIABLE=VALUE...]: runs scripts/test; sets status
# and leaves in $tmp/NAME.screen what stays on the screen, each line as it
# was last rewritten.
run() {
    name=$1 how=$2; shift 2
    status=0
    if [ "$how" = terminal ]; then
        (cd "$tree" && env PATH="$bin:$PATH" "$@" script -qec "sh scripts/test" /dev/null) \
            >"$tmp/$name.raw" 2>&1 || status=$?
    else
        (cd "$tree" && env PATH="$bin:$PATH" "$@" sh scripts/test) >"$tmp/$name.raw" 2>&1 ||
            status=$?
    fi
    sed -e "s/$cr\$//" -e "s/.*$clear_line//" "$tmp/$name.raw" >"$tmp/$name.screen"
}
summary() { tail -n 1 "$tmp/$1.screen" | sed 's/ in [0-9ms]*$//'; }
shows() { # name text: whether the screen holds a line with that text
    grep -qF -- "$2" "$tmp/$1.screen" || { fail "$1: no line \"$2\""; cat "$tmp/$1.raw"; }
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

# The same not at a terminal: plain lines, nothing rewritten.
run pass-pipe pipe
[ "$status" -eq 0 ] || fail "pass-pipe: exit status $status, not 0"
[ "$(summary pass-pipe)" = "scripts/test: all passed ($passed)" ] ||
    { fail "pass-pipe: summary \"$(summary pass-pipe)\""; cat "$tmp/pass-pipe.raw"; }
grep -q "$cr" "$tmp/pass-pipe.raw" && fail "pass-pipe: carriage returns without a terminal"
shows pass-pipe "2/3 ASan + UBSan in build-sanitize/: testing"

# A failing test: its whole output is shown, with where the logs are.
run test-fails terminal FAKE_FAILING_TEST=launcher.two
[ "$status" -eq 1 ] || fail "test-fails: exit status $status, not 1"
shows test-fails "---- launcher.two FAILED; its output:"
shows test-fails "expected <1> & got 2"
shows test-fails "on two lines"
shows test-fails "---- the whole ctest output is in build/test-ctest.log (build output: build/test-build.log)"
[ "$(summary test-fails)" = "scripts/test: FAILED (plain suite 1/3 passed, 1 skipped, 1 FAILED; ASan + UBSan 1/3 passed, 1 skipped, 1 FAILED; fuzz targets 2/2 clean)" ] ||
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

[ "$failures" -eq 0 ] && echo "scripts/test reports what happened, at a terminal and not"
exit $((failures != 0))
