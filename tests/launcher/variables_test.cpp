// Launcher variables, environment references and path lists, over real
// directories and the real process environment.

#include <dirent.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "launcher.h"
#include "log.h"
#include "platform/files.h"
#include "platform/platform.h"
#include "support/temp_dir.h"

namespace zun {
namespace {

// The result reports bundlePath as the main bundle and appends each system log line to *log, so
// log must outlive every use of this Platform.
platform::Platform withBundle(const std::string& bundlePath, std::vector<std::string>* log) {
  platform::Platform p;
  p.mainBundlePath = bundlePath;
  p.systemLog = [log](const std::string& line) { log->push_back(line); };
  return p;
}

// The names of a directory in the order the file system lists them.
std::vector<std::string> listingOrder(const std::string& directory) {
  std::vector<std::string> names;
  DIR* dir = opendir(directory.c_str());
  // A directory that is missing or can't be opened gives an empty list rather than an error.
  if (!dir) return names;
  // readdir gives the file system's order, unsorted; that is the order the launcher is expected to
  // keep.
  while (dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(dir);
  return names;
}

// A debug line of operation with message: "<operation> [Line <n>] <message>".
::testing::AssertionResult isLogLine(const std::string& line, const std::string& operation,
                                     const std::string& message) {
  const std::string head = operation + " [Line ";
  const std::size_t close = line.find("] ", head.size());
  const bool ok = line.starts_with(head) && close != std::string::npos && close > head.size() &&
                  line.find_first_not_of("0123456789", head.size()) == close &&
                  line.substr(close + 2) == message;
  if (ok) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "log line \"" << line << "\" is not " << operation
                                       << " with \"" << message << "\"";
}

class VariablesTest : public ::testing::Test {
 protected:
  // bundle is set from dir, and platform from bundle and log, which holds because dir, bundle and
  // log are declared before platform. launcher is built last, once the platform is in place.
  VariablesTest()
      : bundle(dir / "Sample.app"), platform(withBundle(bundle, &log)) {
    if (const char* tmp = std::getenv("TMPDIR")) savedTmpDir = tmp;
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd)) savedDirectory = cwd;
    test::makeDirectories(dir / "tmp");
    // TMPDIR points at a directory of this test's own and keeps its trailing slash, so
    // ${launcher:sys.tempDir} has a known value: dir/tmp/ followed by the rest of the text.
    setenv("TMPDIR", (dir / "tmp/").c_str(), 1);
    // Debug lines go to the sink; the switch is decided at the first line of
    // the process, so it is set before any.
    setenv("KOLVANE_LOG", "yes", 1);
  }
  // The process's environment and directory outlive a test when the whole
  // program runs in one process.
  ~VariablesTest() override {
    if (savedTmpDir) setenv("TMPDIR", savedTmpDir->c_str(), 1);
    else unsetenv("TMPDIR");
    // Returns to the saved directory to undo the chdir some tests make. If that fails, the test is
    // marked failed, because later tests in the same process would see the wrong directory.
    if (!savedDirectory.empty() && chdir(savedDirectory.c_str()) != 0) ADD_FAILURE();
  }

  std::optional<std::string> replace(const std::string& text) const {
    return launcher.replaceVariables(text);
  }

  std::optional<std::string> savedTmpDir;
  std::string savedDirectory;
  test::TempDir dir;
  std::string bundle;
  std::vector<std::string> log;
  platform::ScopedPlatform platform;
  Launcher launcher;
};

TEST_F(VariablesTest, AbsentTextGivesAbsentResult) {
  EXPECT_EQ(launcher.replaceVariables(std::nullopt), std::nullopt);
  EXPECT_EQ(launcher.resolveArtifactPath(std::nullopt), std::nullopt);
}

TEST_F(VariablesTest, ReplacesTheLauncherVariables) {
  const std::string temp = dir / "tmp/";
  // Only exact, case-sensitive forms are replaced. Unknown names, jvmHome while no javaBundlePath
  // is set, an unclosed brace, and $HOME are left as written. $APP_PACKAGE matches as a prefix, so
  // $APP_PACKAGEX gives the bundle path followed by X.
  const struct {
    std::string text;
    std::string expected;
  } cases[] = {
      {"-Xmx512m -Dplain=1", "-Xmx512m -Dplain=1"},
      {"", ""},
      {"$APP_PACKAGE/Contents/Java", bundle + "/Contents/Java"},
      {"$APP_PACKAGEX", bundle + "X"},
      {"$APP_PACKAGE:$APP_PACKAGE", bundle + ":" + bundle},
      {"-Dd=${launcher:sys.launcherDirectory}/x", "-Dd=" + bundle + "/x"},
      {"a${launcher:sys.pathlistSeparator}b", "a:b"},
      {"${launcher:sys.tempDir}log", temp + "log"},
      {"${launcher:sys.jvmHome}/bin", "${launcher:sys.jvmHome}/bin"},
      {"${launcher:sys.unknown}", "${launcher:sys.unknown}"},
      {"${LAUNCHER:SYS.PATHLISTSEPARATOR}", "${LAUNCHER:SYS.PATHLISTSEPARATOR}"},
      {"$app_package", "$app_package"},
      {"$HOME/x", "$HOME/x"},
      {"${launcher:sys.pathlistSeparator", "${launcher:sys.pathlistSeparator"},
  };
  for (const auto& c : cases) EXPECT_EQ(replace(c.text), c.expected) << c.text;
}

TEST_F(VariablesTest, InsertedTextIsSeenOnlyByLaterSteps) {
  // The bundle path holds two variable forms: "$APP_PACKAGE" is not searched
  // again by its own step, the separator form is replaced by a later one.
  const std::string odd = dir / "$APP_PACKAGE${launcher:sys.pathlistSeparator}.app";
  platform::ScopedPlatform scoped(withBundle(odd, &log));
  EXPECT_EQ(replace("$APP_PACKAGE"), dir / "$APP_PACKAGE:.app");
  EXPECT_EQ(replace("${launcher:sys.launcherDirectory}"), dir / "$APP_PACKAGE:.app");
}

TEST_F(VariablesTest, JvmHomeFollowsTheRuntimePath) {
  const std::string withJre = dir / "with-jre.jdk";
  test::makeDirectories(withJre + "/Contents/Home/jre");
  const std::string jreIsFile = dir / "jre-file.jdk";
  test::writeFile(jreIsFile + "/Contents/Home/jre", "");
  const std::string withoutJre = dir / "without-jre.jdk";
  test::makeDirectories(withoutJre + "/Contents/Home/lib");
  const std::string plain = dir / "plain-runtime";
  test::makeDirectories(plain + "/bin");

  // jvmHome is Contents/Home/jre when that path exists, whether as a file or a directory, and
  // Contents/Home otherwise. This holds even when the runtime directory itself is missing.
  const struct {
    std::string runtime;
    std::string home;
  } cases[] = {
      {withJre, withJre + "/Contents/Home/jre"},
      {jreIsFile, jreIsFile + "/Contents/Home/jre"},
      {withoutJre, withoutJre + "/Contents/Home"},
      {plain, plain + "/Contents/Home"},
      {dir / "missing.jdk", dir / "missing.jdk/Contents/Home"},
  };
  for (const auto& c : cases) {
    launcher.javaBundlePath = c.runtime;
    EXPECT_EQ(replace("-Dh=${launcher:sys.jvmHome}/lib"), "-Dh=" + c.home + "/lib") << c.runtime;
  }
  // Without a javaBundlePath, the jvmHome form is left unreplaced.
  launcher.javaBundlePath.reset();
  EXPECT_EQ(replace("${launcher:sys.jvmHome}"), "${launcher:sys.jvmHome}");
}

TEST_F(VariablesTest, ReplacesEnvironmentReferences) {
  setenv("ZUN_VT_VALUE", "v1", 1);
  setenv("ZUN_VT_EMPTY", "", 1);
  unsetenv("ZUN_VT_UNSET");
  setenv("ZUN_VT_PACKAGE", "$APP_PACKAGE/x", 1);
  // A value that refers to itself is inserted once and not expanded again, so replacement ends.
  setenv("ZUN_VT_SELF", "<${ZUN_VT_SELF}>", 1);
  const struct {
    std::string text;
    std::string expected;
  } cases[] = {
      {"-Dv=${ZUN_VT_VALUE}", "-Dv=v1"},
      {"${ZUN_VT_VALUE}${ZUN_VT_VALUE}", "v1v1"},
      {"x${ZUN_VT_EMPTY}y", "xy"},
      {"${ZUN_VT_UNSET}", "${ZUN_VT_UNSET}"},
      {"${zun_vt_value}", "${zun_vt_value}"},
      {"$ZUN_VT_VALUE", "$ZUN_VT_VALUE"},
      {"${ZUN_VT_VALUE}s", "v1s"},
      // A value is not searched for the launcher variables, whose steps ran
      // before, nor again for its own reference.
      {"${ZUN_VT_PACKAGE}", "$APP_PACKAGE/x"},
      {"${ZUN_VT_SELF}", "<${ZUN_VT_SELF}>"},
  };
  for (const auto& c : cases) EXPECT_EQ(replace(c.text), c.expected) << c.text;
}

TEST_F(VariablesTest, ReferenceInsideAValueIsReplacedOnlyWhenItsTurnComesLater) {
  setenv("ZUN_VT_ONE", "[${ZUN_VT_TWO}]", 1);
  setenv("ZUN_VT_TWO", "[${ZUN_VT_ONE}]", 1);
  const auto env = platform::environment();
  const auto position = [&env](const std::string& name) {
    return std::find_if(env.begin(), env.end(), [&](const auto& v) { return v.first == name; }) -
           env.begin();
  };
  // References are replaced one variable at a time, in the order of platform::environment(), so a
  // reference brought in by one value is replaced only when its variable comes later. If ONE comes
  // before TWO, ${ZUN_VT_ONE} becomes [${ZUN_VT_TWO}] and then [[${ZUN_VT_ONE}]]; the inner ONE is
  // not visited again.
  const bool oneFirst = position("ZUN_VT_ONE") < position("ZUN_VT_TWO");
  EXPECT_EQ(replace("${ZUN_VT_ONE}"),
            oneFirst ? "[[${ZUN_VT_ONE}]]" : "[${ZUN_VT_TWO}]");
  EXPECT_EQ(replace("${ZUN_VT_TWO}"),
            oneFirst ? "[${ZUN_VT_ONE}]" : "[[${ZUN_VT_TWO}]]");
}

TEST_F(VariablesTest, PlainPathListsKeepEveryEntry) {
  const struct {
    std::string list;
    std::string expected;
  } cases[] = {
      {"", ""},
      {"a.jar", "a.jar"},
      {"a.jar::b.jar", "a.jar::b.jar"},
      {":a.jar:", ":a.jar:"},
      {"::", "::"},
      {"*", "*"},
      {"lib*", "lib*"},
      {"lib/x*", "lib/x*"},
  };
  for (const auto& c : cases) EXPECT_EQ(launcher.resolveArtifactPath(c.list), c.expected) << c.list;
}

TEST_F(VariablesTest, EnvironmentEntries) {
  setenv("ZUN_VT_CP", "x.jar:y/*:$ZUN_VT_CP", 1);
  setenv("ZUN_VT_EMPTY", "", 1);
  unsetenv("ZUN_VT_UNSET");
  // The name of an environment entry runs to the entry's end, "/*" included.
  setenv("ZUN_VT_DIR/*", "named-with-star", 1);
  unsetenv("ZUN_VT_LIB/*");
  test::makeDirectories(dir / "ZUN_VT_LIB");
  test::writeFile(dir / "ZUN_VT_LIB/a.jar", "");
  ASSERT_EQ(chdir(dir.path().c_str()), 0);

  const struct {
    std::string list;
    std::optional<std::string> expected;
  } cases[] = {
      {"$ZUN_VT_CP", "x.jar:y/*:$ZUN_VT_CP"},
      {"a:$ZUN_VT_UNSET:b", "a:b"},
      {"$ZUN_VT_UNSET:b", "b"},
      {"a:$ZUN_VT_UNSET", "a"},
      {"$ZUN_VT_UNSET", std::nullopt},
      {"$ZUN_VT_UNSET:$ZUN_VT_UNSET", std::nullopt},
      {"$", std::nullopt},
      {"$ZUN_VT_UNSET:", ""},
      {"a:$ZUN_VT_EMPTY:b", "a::b"},
      {"$ZUN_VT_EMPTY", ""},
      {"$ZUN_VT_DIR/*", "named-with-star"},
      {"$ZUN_VT_LIB/*", std::nullopt},
      // A braced reference is an environment entry too, named with its braces.
      {"${ZUN_VT_CP}:b", "b"},
  };
  for (const auto& c : cases) EXPECT_EQ(launcher.resolveArtifactPath(c.list), c.expected) << c.list;
}

// A process may be started with a name defined twice. getenv, and so the
// runtime, reads the first definition; path lists and references take it too.
TEST_F(VariablesTest, TheFirstOfTwoDefinitionsOfANameWins) {
  char first[] = "ZUN_VT_TWICE=first.jar";
  char second[] = "ZUN_VT_TWICE=second.jar";
  // The debug log's switch may be decided here, at the first line.
  char log[] = "KOLVANE_LOG=yes";
  char* twice[] = {first, second, log, nullptr};
  // environ is restored right after the two calls and before any check, so a failing expectation
  // can't leave the process running with this borrowed array.
  char** const saved = environ;
  environ = twice;
  const std::optional<std::string> listed = launcher.resolveArtifactPath("$ZUN_VT_TWICE");
  const std::optional<std::string> replaced = replace("${ZUN_VT_TWICE}");
  environ = saved;
  EXPECT_EQ(listed, "first.jar");
  EXPECT_EQ(replaced, "first.jar");
}

TEST_F(VariablesTest, DirectoryEntriesTakeJarAndZipNamesInListingOrder) {
  const std::string lib = dir / "lib";
  for (const char* name : {"a.jar", "b.zip", "C.JAR", "d.txt", ".hidden.jar", "jar", "e.jar.bak",
                           "f.Zip", "g.ZIP", ".zip", "h.jarx"})
    test::writeFile(lib + "/" + name, "");
  test::makeDirectories(lib + "/x.jar");
  test::makeDirectories(lib + "/sub");
  test::writeFile(lib + "/sub/deep.jar", "");
  test::makeDirectories(dir / "empty");
  test::writeFile(dir / "file.jar", "");

  // Taken names end in exactly lowercase ".jar" or ".zip", hidden files and directories included.
  // C.JAR, f.Zip, g.ZIP, h.jarx, e.jar.bak and the jar inside sub are not taken. That makes five
  // names and therefore four separators.
  const std::set<std::string> taken = {"a.jar", "b.zip", ".hidden.jar", "x.jar", ".zip"};
  const auto expectedWith = [&](const std::string& directoryPart) {
    std::string expected;
    for (const std::string& name : listingOrder(lib)) {
      if (!taken.count(name)) continue;
      if (!expected.empty()) expected += ":";
      expected += directoryPart + name;
    }
    return expected;
  };
  const std::string expected = expectedWith(lib + "/");
  ASSERT_EQ(std::count(expected.begin(), expected.end(), ':'), 4) << expected;

  EXPECT_EQ(launcher.resolveArtifactPath(lib + "/*"), expected);
  EXPECT_EQ(launcher.resolveArtifactPath("first.jar:" + lib + "/*:last.jar"),
            "first.jar:" + expected + ":last.jar");
  // The part before "*" is copied into each produced path, so the doubled slash appears in every
  // name.
  EXPECT_EQ(launcher.resolveArtifactPath(lib + "//*"), expectedWith(lib + "//"))
      << "the directory part is used as written";

  // Nothing to list, or nothing that matches: the entry and its separator
  // vanish.
  for (const std::string& entry : {dir / "missing/*", dir / "file.jar/*", dir / "empty/*"}) {
    EXPECT_EQ(launcher.resolveArtifactPath("a:" + entry + ":b"), "a:b") << entry;
    EXPECT_EQ(launcher.resolveArtifactPath(entry), std::nullopt) << entry;
  }
}

TEST_F(VariablesTest, RelativeDirectoryEntryIsListedInTheCurrentDirectory) {
  test::writeFile(dir / "work/jars/only.jar", "");
  ASSERT_EQ(chdir((dir / "work").c_str()), 0);
  // A relative entry is listed against the process's current directory and keeps its prefix as
  // written, "./" included.
  EXPECT_EQ(launcher.resolveArtifactPath("jars/*"), "jars/only.jar");
  EXPECT_EQ(launcher.resolveArtifactPath("./jars/*"), "./jars/only.jar");
}

TEST_F(VariablesTest, WritesItsDebugLines) {
  // debugLogEnabled reports the once-per-process decision; if logging was decided off, these lines
  // can never appear.
  if (!debugLogEnabled()) GTEST_SKIP() << "the debug log was switched off earlier in this process";
  test::makeDirectories(dir / "lib");
  log.clear();
  launcher.replaceVariables("a${launcher:sys.pathlistSeparator}b");
  launcher.resolveArtifactPath("x:" + (dir / "lib/*"));
  // Three lines: replaceVariables logs its input and its output, and resolveArtifactPath logs only
  // the directory it scans, nothing for the plain x entry.
  ASSERT_EQ(log.size(), 3u);
  EXPECT_TRUE(isLogLine(log[0], "-[Launcher replaceVariables:]",
                        "replacing a${launcher:sys.pathlistSeparator}b"));
  EXPECT_TRUE(isLogLine(log[1], "-[Launcher replaceVariables:]", "returning a:b"));
  EXPECT_TRUE(isLogLine(log[2], "-[Launcher resolveArtifactPath:]",
                        "scanning directory " + (dir / "lib/")));
}

}  // namespace
}  // namespace zun
