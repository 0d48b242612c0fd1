#!/bin/sh
# shellcheck disable=SC2016,SC2015 # sed scripts in single quotes; A && B || fail
# Runs the Hello.app example of README.md as a reader would, twice in one
# shell (as a reader trying again would), in a temporary directory that is
# also HOME, and checks that it prints what the README says each time, ends
# where it started and leaves the JDK alone, that the files the README shows
# are those in examples/hello-app, and that the README's remarks about refused
# and alternative runtimes and about notice texts hold.
# Usage: hello_app_test.sh SOURCE_DIR ZUN_CLIENT. Exit status 77: skipped.
set -eu
source_dir=$1
zun_client=$2
readme=$source_dir/README.md
example=$source_dir/examples/hello-app
jdk=/usr/lib/jvm/java-17-openjdk-amd64

if [ ! -x "$jdk/bin/javac" ]; then
    echo "skipped: $jdk/bin/javac is not installed (scripts/deps installs it)"
    exit 77
fi

tmp=$(mktemp -d "${TMPDIR:-/tmp}/hello-app-test.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }

# The fenced block that follows the line holding MARKER in the README,
# without the indentation of a block inside a list item.
block_after() {
    awk -v marker="$1" '
        index($0, marker) { found = 1; next }
        found && !inside && /^ *```/ { inside = 1; indent = index($0, "`") - 1; next }
        inside && /^ *```/ { exit }
        inside { print substr($0, indent + 1) }
    ' "$readme"
}
# Whether the README holds FILE's whole text as consecutive lines.
readme_shows() {
    awk -v file="$1" '
        BEGIN { while ((getline line < file) > 0) want[n++] = line }
        { have[m++] = $0 }
        END {
            for (i = 0; i + n <= m; i++) {
                for (j = 0; j < n && have[i + j] == want[j]; j++) {}
                if (j == n) exit 0
            }
            exit 1
        }
    ' "$readme"
}

block_after "<!-- hello-app: commands -->" >"$tmp/commands.sh"
block_after "<!-- hello-app: output -->" >"$tmp/expected"
[ -s "$tmp/commands.sh" ] || fail "README.md has no hello-app commands block"
[ -s "$tmp/expected" ] || fail "README.md has no hello-app output block"
for file in Info.plist runtime-Info.plist Localizable.strings Hello.java; do
    readme_shows "$example/$file" || fail "README.md does not show examples/hello-app/$file as it is"
done

# The commands run from the top of a source tree whose build/ holds the
# launcher under test.
mkdir -p "$tmp/tree/build/launcher" "$tmp/home"
ln -s "$zun_client" "$tmp/tree/build/launcher/zun-client"
mkdir "$tmp/tree/examples"
ln -s "$example" "$tmp/tree/examples/hello-app"

# The JDK the commands name is replaced by a directory of links to its
# entries, which must not gain any: a command run again must not write into
# it (as "ln -s" without -n does through the existing Contents/Home).
standin=$tmp/jdk-17
mkdir "$standin"
for entry in "$jdk"/*; do ln -s "$entry" "$standin/"; done
entries() { find "$standin" -mindepth 1 | sort; }
entries >"$tmp/standin-entries"
standin_untouched() {
    entries | cmp -s "$tmp/standin-entries" - ||
        { fail "$1 added to the JDK:"; entries | diff "$tmp/standin-entries" - || true; }
}
sed "s|^jdk=$jdk\$|jdk=$standin|" "$tmp/commands.sh" >"$tmp/standin-commands.sh"
grep -q "^jdk=$standin\$" "$tmp/standin-commands.sh" || fail "the commands do not set jdk=$jdk"

# Both rounds in one shell, as when the block is pasted twice: each round
# must end where it started.
(cd "$tmp/tree" && env -u KOLVANE_LOG -u JAVA_HOME HOME="$tmp/home" sh -eu -c '
    for round in first second; do
        . "$1/standin-commands.sh" >"$1/output-$round" 2>"$1/errors-$round"
        pwd >"$1/pwd-$round"
    done' sh "$tmp") || fail "the README's commands failed"
for round in first second; do
    if [ ! -f "$tmp/pwd-$round" ]; then
        fail "the README's commands failed the $round time"
        cat "$tmp/output-$round" "$tmp/errors-$round" 2>/dev/null || true
        break
    fi
    if ! cmp -s "$tmp/expected" "$tmp/output-$round"; then
        fail "the $round time, the example printed something else than the README shows"
        diff -u "$tmp/expected" "$tmp/output-$round" || true
    fi
    [ -s "$tmp/errors-$round" ] && { echo "standard error of the example:"; cat "$tmp/errors-$round"; }
    [ "$(cat "$tmp/pwd-$round")" = "$tmp/tree" ] ||
        fail "the $round time, the commands ended in $(cat "$tmp/pwd-$round"), not where they started"
done
standin_untouched "running the README's commands twice"

hello=$tmp/home/hello
app=$hello/Hello.app
[ -f "$tmp/home/Library/Preferences/org.example.hello.plist" ] ||
    fail "no user defaults at \$HOME/Library/Preferences/org.example.hello.plist"

launch() { # plist-sed-expression, then zun-client's environment
    sed "$1" "$example/Info.plist" >"$app/Contents/Info.plist"
    shift
    (cd "$hello" && env -u KOLVANE_LOG -u JAVA_HOME HOME="$tmp/home" "$@" \
        Hello.app/Contents/MacOS/zun-client >"$tmp/out" 2>"$tmp/err") && status=0 || status=$?
}

# A plain JDK directory is no bundle: refused as an R entry, and the debug log
# shows the refusal right after the directory.
launch "s|R\$APP_PACKAGE/../jdk-17.jdk|R$jdk|" KOLVANE_LOG=yes
[ "$status" -eq 1 ] || fail "a bare JDK as R entry: exit status $status, not 1"
grep -A1 -x "zun-client notice: Hello" "$tmp/err" |
    grep -qx "No Java runtime of version 17 or later was found for Hello." ||
    { fail "a bare JDK as R entry: no notice with the text from Localizable.strings"; cat "$tmp/err"; }
grep -A3 "checking directory $jdk\$" "$tmp/err" | grep -q "check returned (null)" ||
    { fail "a bare JDK as R entry: the debug log does not show the refusal"; cat "$tmp/err"; }

# An E entry names a variable that holds a runtime bundle's path.
launch 's|R$APP_PACKAGE/../jdk-17.jdk|EHELLO_RUNTIME|' HELLO_RUNTIME="$hello/jdk-17.jdk"
[ "$status" -eq 0 ] && grep -q "^Hello, world!\$" "$tmp/out" ||
    { fail "an E entry naming the wrapped JDK: status $status"; cat "$tmp/out" "$tmp/err"; }
launch 's|R$APP_PACKAGE/../jdk-17.jdk|EHELLO_RUNTIME|' HELLO_RUNTIME="$jdk"
[ "$status" -eq 1 ] || fail "an E entry naming a bare JDK: exit status $status, not 1"

# The JDK linked as .kolvane/jre under kvn.baseDir, by the README's commands
# run twice, is taken without a SearchSequence.
block_after "<!-- hello-app: own runtime -->" | sed "s|$jdk|$standin|g" >"$tmp/own-runtime.sh"
grep -q "$standin" "$tmp/own-runtime.sh" || fail "the README's own-runtime commands do not name $jdk"
for round in first second; do
    (cd "$tmp" && HOME="$tmp/home" sh -eu "$tmp/own-runtime.sh") ||
        fail "the own-runtime commands failed the $round time"
    standin_untouched "running the own-runtime commands the $round time"
done
launch 's|<key>JavaVM</key>|<key>kvn.baseDir</key><string>$APP_PACKAGE/Contents/Resources</string>\n  &|
        /SearchSequence/,/<\/array>/d'
[ "$status" -eq 0 ] && grep -q "^runtime: $jdk\$" "$tmp/out" ||
    { fail ".kolvane/jre under kvn.baseDir: status $status"; cat "$tmp/out" "$tmp/err"; }
# Inside JavaVM, kvn.baseDir is not read.
launch 's|<key>MainClass</key>|<key>kvn.baseDir</key><string>$APP_PACKAGE/Contents/Resources</string>\n    &|
        /SearchSequence/,/<\/array>/d'
[ "$status" -eq 1 ] || fail "kvn.baseDir inside JavaVM: exit status $status, not 1"

# So is a runtime bundle at Contents/PlugIns/jre.bundle.
rm -r "$app/Contents/Resources"
mkdir -p "$app/Contents/PlugIns"
cp -R "$hello/jdk-17.jdk" "$app/Contents/PlugIns/jre.bundle"
launch '/SearchSequence/,/<\/array>/d'
[ "$status" -eq 0 ] && grep -q "^runtime: $jdk\$" "$tmp/out" ||
    { fail "Contents/PlugIns/jre.bundle: status $status"; cat "$tmp/out" "$tmp/err"; }
rm -r "$app/Contents/PlugIns"

# Without a SearchSequence only the standard locations are searched, which
# Linux does not have.
if [ ! -e /Library/Java/JavaVirtualMachines ] && [ ! -e "/Library/Internet Plug-Ins" ]; then
    launch '/SearchSequence/,/<\/array>/d'
    [ "$status" -eq 1 ] || fail "no SearchSequence: exit status $status, not 1"
fi

[ "$failures" -eq 0 ] && echo "the README's Hello.app example works as it says"
exit $((failures != 0))
