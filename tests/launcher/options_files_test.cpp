// Options files and option arrays over real files: line ends, trimming,
// comments, class-path lines, includes and include cycles.

#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "launcher.h"
#include "log.h"
#include "platform/exception.h"
#include "platform/platform.h"
#include "platform/plist.h"
#include "support/temp_dir.h"

namespace zun {
namespace {

using Options = std::vector<std::string>;
using platform::PlistValue;

// Runs Launcher::readOptionsFile and Launcher::addPredefinedOptions against files written into a
// temporary directory, and checks the options they append and the class path they return. The
// fixture points HOME at a fresh directory and names a bundle inside the temporary directory
// through a scoped platform. It also sends the platform's system log into a vector, so
// readerMessages can pick out the reader's debug lines by this prefix. Each test writes files with
// write and then calls read for a file path or take for an option array. Both calls start from an
// empty option list and return what was appended, together with the class path. The fixture puts
// HOME, KOLVANE_LOG and the working directory back when it is destroyed.
constexpr const char* kReader = "-[Launcher readOptionsFile:options:classPath:bundlePath:]";

// Puts the given line end after each entry, so a non-empty list ends with that line end and an
// empty list gives an empty string. For example, lines({"a", "b"}, "\r\n") is "a\r\nb\r\n".
std::string lines(const std::vector<std::string>& each, const std::string& end = "\n") {
  std::string text;
  for (const std::string& line : each) text += line + end;
  return text;
}

// Wraps the strings as a property-list array of string values, which is the shape
// addPredefinedOptions takes as its option array.
PlistValue array(const std::vector<std::string>& entries) {
  PlistValue::List list;
  for (const std::string& entry : entries) list.emplace_back(entry);
  return PlistValue(std::move(list));
}

// Each test gets its own temporary directory holding home and Sample.app. bundle and home are
// built from dir in the initializer list, which works only because dir is declared before them.
class OptionsFilesTest : public ::testing::Test {
 protected:
  // Saves HOME and KOLVANE_LOG before changing them, keeping an unset variable as nullopt so the
  // destructor unsets it instead of setting it empty. If getcwd fails, for example on a path
  // longer than the 4096-byte buffer, savedDirectory stays empty and the destructor skips the
  // chdir.
  OptionsFilesTest() : bundle(dir / "Sample.app"), home(dir / "home") {
    for (const char* name : {"HOME", "KOLVANE_LOG"}) {
      const char* value = std::getenv(name);
      saved.push_back({name, value ? std::optional<std::string>(value) : std::nullopt});
    }
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd)) savedDirectory = cwd;
    test::makeDirectories(home);
    test::makeDirectories(bundle + "/Contents");
    setenv("HOME", home.c_str(), 1);
    // Lines are collected by the log sink below; tests that look at them
    // skip when the log was switched off earlier in the same process.
    setenv("KOLVANE_LOG", "yes", 1);
    // The tests expect $APP_PACKAGE and the options file beside the bundle to resolve from this
    // main bundle path. The log callback appends to the log member that readerMessages scans.
    platform::Platform p;
    p.mainBundlePath = bundle;
    p.systemLog = [this](const std::string& line) { log.push_back(line); };
    // Being an optional, scoped is constructed only here, once p is complete, and it keeps the
    // platform installed for the fixture's lifetime.
    scoped.emplace(std::move(p));
  }
  // Sets back each variable that had a value and removes each one that was unset. A failed chdir
  // back is recorded as a test failure, because it would leave later tests in another directory.
  ~OptionsFilesTest() override {
    for (const auto& [name, value] : saved) {
      if (value) setenv(name.c_str(), value->c_str(), 1);
      else unsetenv(name.c_str());
    }
    if (!savedDirectory.empty() && chdir(savedDirectory.c_str()) != 0) ADD_FAILURE();
  }

  // Writes a file below the temporary directory and gives its path.
  std::string write(const std::string& relative, const std::string& text) {
    test::writeFile(dir / relative, text);
    // The path returned is the joined path, so a test can hand it straight to read or compare it
    // with paths built from bundle.
    return dir / relative;
  }

  // options holds what the call appended. classPath is what the call returned, which is nullopt
  // when no class path was passed in and no line set one.
  struct Result {
    Options options;
    std::optional<std::string> classPath;
  };
  // Always starts from an empty option list and passes the fixture's bundle. classPath is the
  // starting value that the file's -classpath lines replace, prefix or extend.
  Result read(const std::optional<std::string>& path,
              std::optional<std::string> classPath = std::nullopt) {
    Result result;
    result.classPath = launcher.readOptionsFile(path, result.options, std::move(classPath), bundle);
    return result;
  }
  // optionArray may be nullptr. Note that addPredefinedOptions takes the bundle before the class
  // path, unlike readOptionsFile.
  Result take(const PlistValue* optionArray, std::optional<std::string> classPath = std::nullopt) {
    Result result;
    result.classPath =
        launcher.addPredefinedOptions(optionArray, result.options, bundle, std::move(classPath));
    return result;
  }

  // The reader's own debug messages, without their "<name> [Line n] " prefix.
  std::vector<std::string> readerMessages() const {
    std::vector<std::string> messages;
    const std::string head = std::string(kReader) + " [Line ";
    for (const std::string& line : log) {
      if (!line.starts_with(head)) continue;
      const std::size_t close = line.find("] ", head.size());
      if (close != std::string::npos) messages.push_back(line.substr(close + 2));
    }
    return messages;
  }

  // Pairs of variable name and earlier value, where nullopt means the variable was unset.
  std::vector<std::pair<std::string, std::optional<std::string>>> saved;
  std::string savedDirectory;
  test::TempDir dir;
  std::string bundle;
  std::string home;
  std::vector<std::string> log;
  // Declared after log so it is destroyed before log, while the vector its log callback appends to
  // still exists.
  std::optional<platform::ScopedPlatform> scoped;
  // One launcher serves every read and take call in a test. The tests expect each call to be an
  // independent reading.
  Launcher launcher;
};

// Some editors save a byte-order mark, which must not turn a comment on the
// first line into an option.
constexpr const char* kByteOrderMark = "\xEF\xBB\xBF";

// Every case must give the same three options: the empty line and the comment drop out, and "
// -Da=1  " is trimmed. A lone CR ends a line just as LF and CR LF do. The included file carries
// its own mark and is found through a relative include beside the including file.
TEST_F(OptionsFilesTest, EveryLineEndAndAByteOrderMarkGiveTheSameOptions) {
  const std::vector<std::string> text = {"-Xmx1g", "  -Da=1  ", "", "# comment", "-Db=two words"};
  const Options expected = {"-Xmx1g", "-Da=1", "-Db=two words"};
  write("bom-included.vmoptions", kByteOrderMark + lines({"# first", "-Xmx1g", "-Da=1", "-Db=two words"}));
  const struct {
    const char* name;
    std::string content;
  } cases[] = {
      {"LF", lines(text, "\n")},
      {"CR LF", lines(text, "\r\n")},
      {"CR", lines(text, "\r")},
      {"no final line end", "-Xmx1g\n  -Da=1  \n\n# comment\n-Db=two words"},
      {"mixed", "-Xmx1g\r\n  -Da=1  \r\r# comment\n\n-Db=two words\r\n"},
      {"byte-order mark, comment first", kByteOrderMark + lines({"# comment"}) + lines(text)},
      {"byte-order mark, CR LF", kByteOrderMark + lines(text, "\r\n")},
      {"byte-order mark in an included file",
       lines({"-include-options bom-included.vmoptions"})},
  };
  // Each case overwrites opts.vmoptions before reading, so no case sees the text of the case
  // before it.
  for (const auto& c : cases)
    EXPECT_EQ(read(write("opts.vmoptions", c.content)).options, expected) << c.name;

  // Only one mark is dropped, and only at the start of the text.
  const std::string twice = std::string(kByteOrderMark) + kByteOrderMark;
  // Only the first of the two leading marks is removed, so the second stays at the front of "-Da".
  // A mark at the start of a later line is kept as well.
  EXPECT_EQ(read(write("opts.vmoptions", twice + "-Da\n" + kByteOrderMark + "-Db\n")).options,
            (Options{kByteOrderMark + std::string("-Da"), kByteOrderMark + std::string("-Db")}));
}

// Runs of the listed space characters are stripped from both ends of a line. Vertical tab, form
// feed and a zero-width space stay in the option, and a space character inside a line is kept. A
// line made only of blanks trims to empty and is skipped like an empty line.
TEST_F(OptionsFilesTest, TrimsBlanksAndTabsOnly) {
  const std::string path = write("opts.vmoptions", lines({
      "\t -Dtab=1 \t",
      "\xC2\xA0-Dnbsp\xE3\x80\x80",           // U+00A0 and U+3000
      "\xE2\x80\x83-Dem\xE2\x80\xAF\xE2\x81\x9F",  // U+2003, U+202F, U+205F
      "\xE1\x9A\x80-Dogham\xE2\x80\x8A",      // U+1680, U+200A
      "\xC2\xA0\t \xE2\x80\x80",              // blanks only: skipped
      "\x0B-Dvt\x0C",                         // vertical tab and form feed stay
      "\xE2\x80\x8B-Dzwsp",                   // a zero-width space is no blank
      "-D\xC2\xA0inner =x",
  }));
  EXPECT_EQ(read(path).options, (Options{"-Dtab=1", "-Dnbsp", "-Dem", "-Dogham", "\x0B-Dvt\x0C",
                                         "\xE2\x80\x8B-Dzwsp", "-D\xC2\xA0inner =x"}));
}

// A line is a comment only when "#" is its first character after trimming. A "#" later in the
// line, as in "-Xmx1g  # remark", stays part of the option along with the blanks before it.
TEST_F(OptionsFilesTest, CommentsAndRemarks) {
  const std::string path = write("opts.vmoptions", lines({
      "#", "# a comment", "   # indented comment", "\t#tabbed", "-Xmx1g  # remark", "-D#=1",
  }));
  EXPECT_EQ(read(path).options, (Options{"-Xmx1g  # remark", "-D#=1"}));
}

// -classpath and -include-options act only when followed by a space. Alone, with trailing blanks
// that trimming removes, or followed by a tab, they pass through as ordinary options. Matching is
// case-sensitive, -cp is no keyword, and "-classpath/x" is not one of the /p or /a forms, so the
// class path stays initial.jar.
TEST_F(OptionsFilesTest, KeywordsCountOnlyWithTheirBlank) {
  const std::string path = write("opts.vmoptions", lines({
      "-classpath", "-classpath   ", "-classpath\tx.jar", "-classpath/p", "-classpath/a\t",
      "-CLASSPATH x.jar", "-cp x.jar", "-classpath/x y.jar", "-include-options", "-include-options  ",
  }));
  const Result result = read(path, "initial.jar");
  EXPECT_EQ(result.options,
            (Options{"-classpath", "-classpath", "-classpath\tx.jar", "-classpath/p", "-classpath/a",
                     "-CLASSPATH x.jar", "-cp x.jar", "-classpath/x y.jar", "-include-options",
                     "-include-options"}));
  EXPECT_EQ(result.classPath, "initial.jar");
}

TEST_F(OptionsFilesTest, RestAfterTheKeywordIsTakenUnchanged) {
  // Only the single space after the keyword is consumed. The rest of the line, including a second
  // blank, quotes and $X, becomes the class path as written, so "-classpath  lib/a.jar" gives "
  // lib/a.jar".
  EXPECT_EQ(read(write("a.vmoptions", "-classpath  lib/a.jar\n")).classPath, " lib/a.jar");
  EXPECT_EQ(read(write("b.vmoptions", "-classpath \"lib/a b.jar\":$X/*\n")).classPath,
            "\"lib/a b.jar\":$X/*");
}

// -classpath replaces the class path, -classpath/p puts the value in front with ':' between, and
// -classpath/a puts it behind. With no class path yet, both forms give the value alone. With an
// empty one the colon is still added, giving "x:" or ":x".
TEST_F(OptionsFilesTest, ClassPathForms) {
  const struct {
    std::optional<std::string> before;
    std::string line;
    std::optional<std::string> after;
  } cases[] = {
      {std::nullopt, "-classpath x", "x"},
      {"", "-classpath x", "x"},
      {"a:b", "-classpath x", "x"},
      {std::nullopt, "-classpath/p x", "x"},
      {"", "-classpath/p x", "x:"},
      {"a:b", "-classpath/p x", "x:a:b"},
      {std::nullopt, "-classpath/a x", "x"},
      {"", "-classpath/a x", ":x"},
      {"a:b", "-classpath/a x", "a:b:x"},
      {"a:b", "-Dnot=classpath", "a:b"},
  };
  for (const auto& c : cases) {
    const Result result = read(write("cp.vmoptions", c.line + "\n"), c.before);
    EXPECT_EQ(result.classPath, c.after) << c.line << " after " << c.before.value_or("(none)");
    // A keyword line is consumed whole and adds no option. "-Dnot=classpath" is an ordinary
    // option.
    EXPECT_EQ(result.options.size(), c.line.starts_with("-classpath") ? 0u : 1u);
  }
  const std::string several = write("several.vmoptions", lines({
      "-classpath/a early.jar", "-classpath set.jar", "-classpath/p front.jar", "-classpath/a back.jar",
  }));
  // Lines apply in order. /a gives initial.jar:early.jar, the plain form throws that away for
  // set.jar, and then /p and /a wrap it: front.jar:set.jar:back.jar.
  EXPECT_EQ(read(several, "initial.jar").classPath, "front.jar:set.jar:back.jar");
}

// Every case must leave the options empty and the class path exactly as passed in. The cases are a
// null path, a missing file, a directory, text that is not valid UTF-8 (even though it holds a
// -classpath line), an empty file, and a path containing ${HOME} as written.
TEST_F(OptionsFilesTest, UnreadableFilesAddNothing) {
  test::makeDirectories(dir / "a-directory.vmoptions");
  const struct {
    const char* name;
    std::optional<std::string> path;
  } cases[] = {
      {"no path", std::nullopt},
      {"missing", dir / "missing.vmoptions"},
      {"directory", dir / "a-directory.vmoptions"},
      {"not UTF-8", write("latin1.vmoptions", "-Dname=caf\xE9\n-classpath x.jar\n")},
      {"empty", write("empty.vmoptions", "")},
      {"unreplaced variable", dir / "${HOME}/x.vmoptions"},
  };
  // A file is placed in the home directory, and the ${HOME} case expects it not to be read.
  test::writeFile(home + "/x.vmoptions", "-Dshould=not-be-read\n");
  for (const auto& c : cases) {
    const Result result = read(c.path, "kept.jar");
    EXPECT_TRUE(result.options.empty()) << c.name;
    EXPECT_EQ(result.classPath, "kept.jar") << c.name;
  }
}

// A path fully inside double quotes loses them and keeps its inner and edge blanks. A quote on
// only one side stays part of the file name, which is why the files on disk carry it. A quoted
// absolute path is used as given, and an unquoted path containing a blank reads the same file as
// its quoted form.
TEST_F(OptionsFilesTest, QuotedAndHalfQuotedIncludePaths) {
  write("conf/with blanks.vmoptions", "-Dblanks\n");
  write("conf/ padded.vmoptions ", "-Dpadded\n");
  write("conf/\"half.vmoptions", "-Dhalf-open\n");
  write("conf/tail.vmoptions\"", "-Dhalf-close\n");
  const std::string absolute = write("elsewhere/abs.vmoptions", "-Dabsolute\n");
  const std::string path = write("conf/main.vmoptions", lines({
      "-include-options \"with blanks.vmoptions\"",
      "-include-options \" padded.vmoptions \"",
      "-include-options \"half.vmoptions",
      "-include-options tail.vmoptions\"",
      "-include-options \"" + absolute + "\"",
      "-include-options \"\"",  // the file's own directory, which reads as nothing
      "-include-options with blanks.vmoptions",
  }));
  EXPECT_EQ(read(path).options,
            (Options{"-Dblanks", "-Dpadded", "-Dhalf-open", "-Dhalf-close", "-Dabsolute", "-Dblanks"}));
}

// A relative include is resolved from the including file's directory. Sample.vmoptions sits beside
// the bundle, so shared.vmoptions comes from dir and not from inside Sample.app. A relative
// include from an option array resolves to that same directory, and the included options take the
// array entry's place.
TEST_F(OptionsFilesTest, RelativeIncludesBesideTheBundleAndFromAnArray) {
  write("shared.vmoptions", "-Dshared\n-classpath/a shared.jar\n");
  write("Sample.app/shared.vmoptions", "-Dwrong-directory\n");
  const std::string beside = write("Sample.vmoptions", "-Dbeside\n-include-options shared.vmoptions\n");
  // The file beside the bundle: the bundle path with "app" replaced.
  ASSERT_EQ(beside, bundle.substr(0, bundle.size() - 3) + "vmoptions");

  Result fromFile = read(beside, "app.jar");
  EXPECT_EQ(fromFile.options, (Options{"-Dbeside", "-Dshared"}));
  EXPECT_EQ(fromFile.classPath, "app.jar:shared.jar");

  const PlistValue entries = array({"-Dfirst", "-include-options shared.vmoptions", "-Dlast"});
  Result fromArray = take(&entries, "app.jar");
  EXPECT_EQ(fromArray.options, (Options{"-Dfirst", "-Dshared", "-Dlast"}));
  EXPECT_EQ(fromArray.classPath, "app.jar:shared.jar");
}

// A bare file name given to read is opened from the current working directory, and its own
// relative include is found there too. The destructor changes back afterwards.
TEST_F(OptionsFilesTest, RelativePathWithoutDirectoryStaysInTheCurrentDirectory) {
  write("work/local.vmoptions", "-Dlocal\n-include-options other.vmoptions\n");
  write("work/other.vmoptions", "-Dother\n");
  ASSERT_EQ(chdir((dir / "work").c_str()), 0);
  EXPECT_EQ(read("local.vmoptions").options, (Options{"-Dlocal", "-Dother"}));
}

// Only a leading "~" names the home directory. A "~" inside or at the end of a name is literal. An
// include starting with "~" goes to home, not to conf. $APP_PACKAGE names the bundle both in
// read's path and in an include.
TEST_F(OptionsFilesTest, TildeAndAppPackageInFilePaths) {
  write("home/in-home.vmoptions", "-Din-home\n");
  write("home/in-home.vmoptions~", "-Din-home-backup\n");
  write("home/inc.vmoptions", "-Dhome-include\n");
  write("conf/inc.vmoptions", "-Dwrong-directory\n");
  // Only a leading "~" is the home directory; one inside a name stays, and
  // a file named as if it were replaced is never read.
  write("conf/x~y.vmoptions", "-Dtilde-inside\n");
  // home is an absolute path, spliced here into a file name. The test expects this file never to
  // be read.
  write("conf/x" + home + "y.vmoptions", "-Dtilde-replaced\n");
  write("tilde~1/beside.vmoptions", "-Dunder-a-tilde\n");
  write("tilde" + home + "1/beside.vmoptions", "-Dtilde-replaced\n");
  write("Sample.app/Contents/Resources/in-bundle.vmoptions", "-Din-bundle\n");
  const std::string conf = write("conf/main.vmoptions", lines({
      "-include-options ~/inc.vmoptions",
      "-include-options x~y.vmoptions",
      "-include-options $APP_PACKAGE/Contents/Resources/in-bundle.vmoptions",
  }));

  EXPECT_EQ(read("~/in-home.vmoptions").options, (Options{"-Din-home"}));
  EXPECT_EQ(read(dir / "conf/x~y.vmoptions").options, (Options{"-Dtilde-inside"}));
  EXPECT_EQ(read(dir / "tilde~1/beside.vmoptions").options, (Options{"-Dunder-a-tilde"}));
  // An editor's backup copy, named with a "~" at the end.
  EXPECT_EQ(read("~/in-home.vmoptions~").options, (Options{"-Din-home-backup"}));
  EXPECT_EQ(read("$APP_PACKAGE/Contents/Resources/in-bundle.vmoptions").options,
            (Options{"-Din-bundle"}));
  // The three includes resolve through home, the including file's directory and the bundle, and
  // their options appear in file order.
  EXPECT_EQ(read(conf).options, (Options{"-Dhome-include", "-Dtilde-inside", "-Din-bundle"}));
}

// The keywords are matched on the text after variable replacement, so a variable that expands to a
// -classpath line sets the class path and one that expands to an include is followed. The comment
// check sees the line as written, so the line that expands to a leading "#" stays an option.
// ${launcher:sys.pathlistSeparator} expands to ':'.
TEST_F(OptionsFilesTest, KeywordsAndCommentsAreRecognizedAfterReplacement) {
  write("conf/inc.vmoptions", "-Dincluded\n");
  setenv("ZUN_OT_CLASSPATH_LINE", "-classpath from-env.jar", 1);
  setenv("ZUN_OT_INCLUDE_LINE", "-include-options inc.vmoptions", 1);
  setenv("ZUN_OT_HASH", "#", 1);
  setenv("ZUN_OT_VALUE", "value", 1);
  const Result result = read(write("conf/main.vmoptions", lines({
      "${ZUN_OT_CLASSPATH_LINE}",
      "${ZUN_OT_INCLUDE_LINE}",
      "${ZUN_OT_HASH}not-a-comment",
      "-Dv=${ZUN_OT_VALUE} ${launcher:sys.pathlistSeparator}",
  })));
  EXPECT_EQ(result.classPath, "from-env.jar");
  EXPECT_EQ(result.options, (Options{"-Dincluded", "#not-a-comment", "-Dv=value :"}));
}

TEST_F(OptionsFilesTest, FileIncludedAgainOutsideACycleIsReadEachTime) {
  write("twice.vmoptions", "-Dtwice\n-classpath/a t.jar\n");
  write("left.vmoptions", "-Dleft\n-include-options bottom.vmoptions\n");
  write("right.vmoptions", "-Dright\n-include-options ./bottom.vmoptions\n");
  write("bottom.vmoptions", "-Dbottom\n");
  const std::string main = write("main.vmoptions", lines({
      "-include-options twice.vmoptions", "-include-options twice.vmoptions",
      "-include-options left.vmoptions", "-include-options right.vmoptions",
  }));
  const Result result = read(main, "a.jar");
  EXPECT_EQ(result.options, (Options{"-Dtwice", "-Dtwice", "-Dleft", "-Dbottom", "-Dright", "-Dbottom"}));
  EXPECT_EQ(result.classPath, "a.jar:t.jar:t.jar");

  // Two reads of one file from an option array are two separate readings.
  const PlistValue entries = array({"-include-options main.vmoptions", "-include-options main.vmoptions"});
  EXPECT_EQ(take(&entries).options.size(), 12u);
}

// A file that includes itself is skipped however the include is written: plain, with ./ or ../, as
// an absolute path, or through a symlink. Its options and its class-path addition therefore appear
// once. Each skip is logged with the path as joined, keeping ./, ../ and the link name.
TEST_F(OptionsFilesTest, SelfInclusionIsReadOnce) {
  const std::string self = dir / "conf/self.vmoptions";
  ASSERT_EQ(symlink(self.c_str(), (dir / "conf-link.vmoptions").c_str()), 0);
  write("conf/self.vmoptions", lines({
      "-Dbefore",
      "-classpath/a self.jar",
      "-include-options self.vmoptions",
      "-include-options ./self.vmoptions",
      "-include-options ../conf/self.vmoptions",
      "-include-options " + self,
      "-include-options ../conf-link.vmoptions",
      "-Dafter",
  }));
  const Result result = read(self, "a.jar");
  EXPECT_EQ(result.options, (Options{"-Dbefore", "-Dafter"}));
  EXPECT_EQ(result.classPath, "a.jar:self.jar");

  if (!debugLogEnabled()) GTEST_SKIP() << "the debug log was switched off earlier in this process";
  std::vector<std::string> skipped;
  for (const std::string& message : readerMessages()) {
    if (message.starts_with("skipping include cycle ")) skipped.push_back(message);
  }
  EXPECT_EQ(skipped, (std::vector<std::string>{
                         "skipping include cycle " + (dir / "conf/self.vmoptions"),
                         "skipping include cycle " + (dir / "conf/./self.vmoptions"),
                         "skipping include cycle " + (dir / "conf/../conf/self.vmoptions"),
                         "skipping include cycle " + self,
                         "skipping include cycle " + (dir / "conf/../conf-link.vmoptions"),
                     }));
}

// A file already on the current include chain is skipped for that chain only. Read from a, c's
// include of a is skipped, giving a1 b1 c1 c2 b2 a2, and reading from b rotates the order. Each
// array entry starts a new chain, so the second entry reads c, a and b in full.
TEST_F(OptionsFilesTest, ThreeFileCycleEndsWithEachFileOncePerVisit) {
  write("a.vmoptions", "-Da1\n-classpath/a a.jar\n-include-options b.vmoptions\n-Da2\n");
  write("b.vmoptions", "-Db1\n-classpath/a b.jar\n-include-options c.vmoptions\n-Db2\n");
  write("c.vmoptions", "-Dc1\n-classpath/a c.jar\n-include-options a.vmoptions\n-Dc2\n");

  const Result fromA = read(dir / "a.vmoptions");
  EXPECT_EQ(fromA.options, (Options{"-Da1", "-Db1", "-Dc1", "-Dc2", "-Db2", "-Da2"}));
  EXPECT_EQ(fromA.classPath, "a.jar:b.jar:c.jar");

  const Result fromB = read(dir / "b.vmoptions");
  EXPECT_EQ(fromB.options, (Options{"-Db1", "-Dc1", "-Da1", "-Da2", "-Dc2", "-Db2"}));
  EXPECT_EQ(fromB.classPath, "b.jar:c.jar:a.jar");

  // From an option array the chain starts empty at each entry.
  const PlistValue entries = array({"-include-options a.vmoptions", "-include-options c.vmoptions"});
  EXPECT_EQ(take(&entries).options,
            (Options{"-Da1", "-Db1", "-Dc1", "-Dc2", "-Db2", "-Da2", "-Dc1", "-Da1", "-Db1", "-Db2",
                     "-Da2", "-Dc2"}));
}

// Each of the 70 files includes the next. Reading stops at a depth of 64 files: f0 through f63 are
// read, and f64 is refused with a debug message.
TEST_F(OptionsFilesTest, IncludeDepthIsBounded) {
  constexpr int kFiles = 70;
  for (int i = 0; i < kFiles; ++i) {
    write("chain/f" + std::to_string(i) + ".vmoptions",
          "-Dn=" + std::to_string(i) + "\n-include-options f" + std::to_string(i + 1) + ".vmoptions\n");
  }
  const Result result = read(dir / "chain/f0.vmoptions");
  ASSERT_EQ(result.options.size(), 64u);
  EXPECT_EQ(result.options.front(), "-Dn=0");
  EXPECT_EQ(result.options.back(), "-Dn=63");

  if (!debugLogEnabled()) GTEST_SKIP() << "the debug log was switched off earlier in this process";
  const auto messages = readerMessages();
  EXPECT_NE(std::find(messages.begin(), messages.end(),
                      "skipping include deeper than 64 files " + (dir / "chain/f64.vmoptions")),
            messages.end());
}

// Thirty files of a few bytes each that include the next one twice would be
// read 2^30 times: one reading stops at 4096 file reads.
TEST_F(OptionsFilesTest, IncludeGraphThatDoublesAtEachLevelIsBounded) {
  // Each file adds one option and includes the next file twice. The count of 4096 options
  // therefore equals the limit on file reads.
  constexpr int kFiles = 30;
  for (int i = 0; i < kFiles; ++i) {
    const std::string next = "-include-options f" + std::to_string(i + 1) + ".vmoptions\n";
    write("graph/f" + std::to_string(i) + ".vmoptions", "-Dn=" + std::to_string(i) + "\n" + next + next);
  }
  write("graph/f" + std::to_string(kFiles) + ".vmoptions", "-Dleaf\n");

  const Result result = read(dir / "graph/f0.vmoptions");
  ASSERT_EQ(result.options.size(), 4096u);  // one option per file read
  // Reading is depth first, so f0 through f29 come in order before the first leaf, and f29's
  // second include gives the leaf again.
  for (int i = 0; i < kFiles; ++i) EXPECT_EQ(result.options[i], "-Dn=" + std::to_string(i));
  EXPECT_EQ(result.options[kFiles], "-Dleaf");
  EXPECT_EQ(result.options[kFiles + 1], "-Dleaf");  // the second include is read too
  // Each entry of an option array is a reading of its own.
  const PlistValue entries = array({"-include-options graph/f0.vmoptions", "-include-options graph/f0.vmoptions"});
  // The limit applies to each array entry separately, so two entries give two full readings of
  // 4096 options.
  EXPECT_EQ(take(&entries).options.size(), 2 * 4096u);

  if (!debugLogEnabled()) GTEST_SKIP() << "the debug log was switched off earlier in this process";
  const auto messages = readerMessages();
  EXPECT_NE(std::find_if(messages.begin(), messages.end(),
                         [](const std::string& m) { return m.starts_with("skipping include beyond 4096 file reads "); }),
            messages.end());
}

// An include whose path is a lone double quote raises NSRangeException, with a reason naming
// substringWithRange. Options appended before that line stay in the caller's vector, and -Dafter
// is not reached. The same entry in an option array raises too.
TEST_F(OptionsFilesTest, LoneDoubleQuoteIncludePathRaises) {
  const std::string path = write("quote.vmoptions", "-Dbefore\n-include-options \"\n-Dafter\n");
  Options options;
  try {
    launcher.readOptionsFile(path, options, std::nullopt, bundle);
    FAIL() << "no exception";
  } catch (const platform::Exception& e) {
    EXPECT_EQ(e.name(), "NSRangeException");
    EXPECT_NE(e.reason().find("substringWithRange"), std::string::npos) << e.reason();
  }
  EXPECT_EQ(options, (Options{"-Dbefore"}));

  const PlistValue entries = array({"-include-options \""});
  try {
    take(&entries);
    FAIL() << "no exception";
  } catch (const platform::Exception& e) {
    EXPECT_EQ(e.name(), "NSRangeException");
  }
}

// Array entries are not trimmed, not treated as comments and not parsed for -classpath, and empty
// entries are kept. Their variables and $APP_PACKAGE are replaced. "-include-options" alone stays
// an option, while "-include-options " with its trailing blank is taken as an include and adds
// nothing.
TEST_F(OptionsFilesTest, OptionArrayEntriesAreOptionsAsWritten) {
  setenv("ZUN_OT_VALUE", "value", 1);
  const PlistValue entries = array({
      "", "#not-a-comment", "-classpath a.jar:b.jar", " -Xpadded ", "-Dv=${ZUN_OT_VALUE}",
      "-Dapp=$APP_PACKAGE", "-include-options", "-include-options ",
  });
  const Result result = take(&entries, "kept.jar");
  EXPECT_EQ(result.options,
            (Options{"", "#not-a-comment", "-classpath a.jar:b.jar", " -Xpadded ", "-Dv=value",
                     "-Dapp=" + bundle, "-include-options"}));
  EXPECT_EQ(result.classPath, "kept.jar");

  // A null array adds nothing and returns the class path passed in.
  const Result none = take(nullptr, "kept.jar");
  EXPECT_TRUE(none.options.empty());
  EXPECT_EQ(none.classPath, "kept.jar");
}

// An include path from an array also gets $APP_PACKAGE replaced and its surrounding quotes
// removed. The quoted relative path resolves beside the bundle.
TEST_F(OptionsFilesTest, OptionArrayIncludePathGetsVariables) {
  write("Sample.app/Contents/Resources/arr.vmoptions", "-Dfrom-bundle\n");
  write("quoted dir/arr.vmoptions", "-Dquoted\n");
  const PlistValue entries = array({
      "-include-options $APP_PACKAGE/Contents/Resources/arr.vmoptions",
      "-include-options \"quoted dir/arr.vmoptions\"",
  });
  EXPECT_EQ(take(&entries).options, (Options{"-Dfrom-bundle", "-Dquoted"}));
}

// A value that is not a list, and a list holding a number, both raise platform::Exception.
TEST_F(OptionsFilesTest, MistypedOptionArraysRaise) {
  const PlistValue notAList("-Xmx1g");
  const PlistValue withNumber(PlistValue::List{PlistValue("-Da"), PlistValue(7)});
  for (const PlistValue* value : {&notAList, &withNumber}) {
    Options options;
    EXPECT_THROW(launcher.addPredefinedOptions(value, options, bundle, std::nullopt),
                 platform::Exception);
  }
}

// Skips when the debug log was switched off earlier in the process. The comment line, the blank
// line left after trimming, and the line whose variable is unset are all logged.
TEST_F(OptionsFilesTest, WritesTheFileAndEveryTrimmedLine) {
  if (!debugLogEnabled()) GTEST_SKIP() << "the debug log was switched off earlier in this process";
  unsetenv("ZUN_OT_UNSET");
  setenv("ZUN_OT_VALUE", "value", 1);
  // The file's path as read, after its replacements; each line as trimmed,
  // before its own.
  write("Sample.app/opts.vmoptions",
        "  -Da \r\n# c\n${ZUN_OT_UNSET}\n-Dv=${ZUN_OT_VALUE} $APP_PACKAGE\n");
  write("home/more.vmoptions", "-Dmore\n");
  // The "~" in the second path is logged already replaced by home. Both readings log under the
  // same prefix, so the expected list holds their messages in call order.
  read("$APP_PACKAGE/opts.vmoptions");
  read("~/more.vmoptions");
  EXPECT_EQ(readerMessages(),
            (std::vector<std::string>{"option file " + bundle + "/opts.vmoptions", "option -Da",
                                      "option ", "option # c", "option ${ZUN_OT_UNSET}",
                                      "option -Dv=${ZUN_OT_VALUE} $APP_PACKAGE",
                                      "option file " + home + "/more.vmoptions", "option -Dmore"}));
}

}  // namespace
}  // namespace zun
