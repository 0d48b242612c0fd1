/*
 * Tests of Launcher::findJavaBundle, which looks for a runtime in a fixed order: first an own
 * bundle inside the application (Contents/Resources, then Contents/PlugIns), then a runtime under
 * the kvn.baseDir ".kolvane" folder, then the JavaVM SearchSequence or the standard locations.
 * Each fixture builds an application tree and a system root in a temporary directory, installs a
 * Platform whose systemLog collects the launcher's log lines, and runs each search on a fresh
 * Launcher. Packed files are placed next to an unpack tool that records each run, so the tests can
 * check which files were expanded and in what order. Failed expansions end the process, so
 * FailedExpansionTest runs those searches in a forked child and checks its exit status and
 * standard error.
 */
#include <fcntl.h>
#include <gmock/gmock.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <regex>

#include "launcher.h"
#include "platform/exception.h"
#include "platform/platform.h"
#include "support/runtime_fixtures.h"
#include "support/temp_dir.h"

namespace zun {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;
using ::testing::Not;

namespace fs = std::filesystem;

// User id the child switches to in HomeThatCannotBeWritten when the test runs as root.
constexpr uid_t kNobody = 65534;

// The messages of one operation's log lines, without the "<name> [Line N] "
// prefix.
std::vector<std::string> messagesOf(const std::vector<std::string>& lines,
                                    const std::string& operation) {
  std::vector<std::string> messages;
  const std::regex prefix(" \\[Line [0-9]+\\] ");
  for (const auto& line : lines) {
    // starts_with alone would also accept a longer operation name that shares this prefix; the
    // position check below rejects such lines.
    if (!line.starts_with(operation)) continue;
    std::smatch match;
    std::string rest = line.substr(operation.size());
    // The " [Line N] " marker must come straight after the operation name; lines where it appears
    // later, or not at all, are dropped.
    if (std::regex_search(rest, match, prefix) && match.position(0) == 0)
      messages.push_back(match.suffix());
  }
  return messages;
}

// Operation names that open the launcher's log lines, as used by messagesOf to pick out the
// messages of the search and of the public-runtime check.
constexpr const char* kSearch = "-[Launcher findJavaBundle:]";
constexpr const char* kPublic =
    "-[Launcher findPublicJavaBundle:minVersion:maxVersion:requiredVmIdPrefix:allowBeta:]";

// Result of runForked; the child also uses 97, 95, 96 and 98 for failed setup steps and for an
// escaping exception.
struct ChildOutcome {
  int status = -1;  // exit status, 128 + signal, or 99 when the body returned
  std::string err;  // its standard error
};

// Runs body in a forked copy of this process, for the paths that end the
// process. With asUser, the child drops root for that user first.
ChildOutcome runForked(const std::string& errPath, const std::function<void()>& body,
                       std::optional<uid_t> asUser = std::nullopt) {
  // Flushing first keeps buffered output from being written twice, once by the parent and once by
  // the child's copy of the buffer.
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    // The child's standard error replaces the file's old contents, so the parent reads only this
    // run's output.
    int fd = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (fd < 0) _exit(97);
    dup2(fd, STDERR_FILENO);
    close(fd);
    if (asUser) {
      // The test's own directory may lie in a private checkout that the
      // user cannot reach; the child works in its temporary tree instead.
      if (chdir(fs::path(errPath).parent_path().c_str()) != 0) _exit(95);
      // Supplementary groups are dropped and the group is set before the user, because once setuid
      // gives up root the other two calls are no longer permitted.
      if (setgroups(0, nullptr) != 0 || setgid(*asUser) != 0 || setuid(*asUser) != 0) _exit(96);
      // Changing the user makes the process undumpable, which would keep the
      // leak checker from inspecting it at exit.
      prctl(PR_SET_DUMPABLE, 1);
    }
    try {
      // Every exit goes through _exit, so the child does not run the destructors and exit handlers
      // copied from the parent, such as the fixture's temporary directory.
      body();
    } catch (...) {
      _exit(98);
    }
    _exit(99);
  }
  ChildOutcome outcome;
  int status = 0;
  // A wait interrupted by a signal is retried; any other failure leaves status at 0, which reads
  // as a normal exit with code 0.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // Example: a child killed by signal 6 yields 134; a child that called exit(1) yields 1.
  outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  outcome.err = test::readFile(errPath);
  return outcome;
}

class RuntimeSearchTest : public ::testing::Test {
 protected:
  // Members are already built at this point, so temp exists and the platform is installed before
  // these files are written.
  RuntimeSearchTest() {
    setenv("KOLVANE_LOG", "yes", 1);
    // HOME points into the temporary tree, and the directory is created on the next line.
    setenv("HOME", (temp / "home").c_str(), 1);
    test::makeDirectories(temp / "home");
    // Texts for the two dialogs that ReportsInternalError and ReportsNonWritable look for in the
    // child's standard error.
    test::writeFile(app + "/Contents/Resources/en.lproj/Localizable.strings",
                    "\"tirsel.InternalError\" = \"Internal error: %@\";\n"
                    "\"NonWritablePackDir\" = \"The runtime folder cannot be written.\";\n");
    // Every test starts from a property list that holds only CFBundleName.
    writeApp({});
  }

  platform::Platform testPlatform() {
    // The search sees the application at app and the system root at root; its log lines are
    // collected in logLines rather than written out.
    platform::Platform p;
    p.mainBundlePath = app;
    p.systemRoot = root;
    p.systemLog = [this](const std::string& line) { logLines.push_back(line); };
    return p;
  }

  // The application's property list: CFBundleName "Sample" and entries.
  void writeApp(std::vector<std::pair<std::string, std::string>> entries) {
    // The name "Sample" is what the notices matched by ReportsInternalError and ReportsNonWritable
    // print.
    entries.insert(entries.begin(), {"CFBundleName", "Sample"});
    test::writeInfoPlist(app + "/Contents/Info.plist", entries);
  }

  // Builds the JavaVM value; example: {"Y"} gives
  // "<dict><key>SearchSequence</key><array><string>Y</string></array></dict>", and an empty list
  // gives an empty array.
  static std::string searchSequence(const std::vector<std::string>& entries) {
    std::string xml = "<dict><key>SearchSequence</key><array>";
    for (const auto& entry : entries) xml += "<string>" + entry + "</string>";
    return xml + "</array></dict>";
  }

  // A runtime bundle whose Contents/Home is a plain directory, so that
  // packed files can be put there.
  std::string makeBundle(const std::string& path, std::optional<std::string> version = "17.0.1") {
    test::RuntimeBundle bundle;
    bundle.jvmVersion = std::move(version);
    return test::makeRuntimeBundle(path, bundle);
  }

  // Puts a packed file "packed" under runtimeHome/lib and an unpack tool in runtimeHome that
  // appends each run to record; when failOn is set, the tool fails for that file.
  void packWithTool(const std::string& runtimeHome, const std::string& name,
                    std::optional<std::string> failOn = std::nullopt) {
    test::writeFile(runtimeHome + "/lib/" + name, "packed");
    test::UnpackTool tool;
    tool.recordPath = record;
    tool.failOn = std::move(failOn);
    test::writeUnpackTool(runtimeHome, tool);
  }

  // The record entry expected for one unpack run: "-r", the pack, and the pack without its last
  // five characters; example: ".../lib/a.jar.pack" gives
  // "[-r][.../lib/a.jar.pack][.../lib/a.jar]".
  std::string run(const std::string& pack) const {
    return "[-r][" + pack + "][" + pack.substr(0, pack.size() - 5) + "]";
  }

  std::vector<std::string> searchMessages() const { return messagesOf(logLines, kSearch); }
  std::vector<std::string> publicMessages() const { return messagesOf(logLines, kPublic); }

  // Earlier log lines are cleared, so the message helpers see only this search.
  std::optional<std::string> search() {
    logLines.clear();
    Launcher fresh;
    auto result = fresh.findJavaBundle(false);
    // The returned path must match the Launcher's own javaBundlePath.
    EXPECT_EQ(result, fresh.javaBundlePath);
    // Kept so that tests can inspect javaBundle, javaVersion and the other fields after the
    // search.
    last = std::move(fresh);
    return result;
  }

  test::TempDir temp;
  // Declared before platform, so app, root and logLines exist when testPlatform() runs in
  // platform's initializer.
  std::string app = temp / "Sample.app";
  std::string root = temp / "root";
  std::string record = temp / "runs.txt";
  std::vector<std::string> logLines;
  // Installs the test Platform for the fixture's lifetime; it must stay declared after the members
  // that testPlatform and its log lambda use.
  platform::ScopedPlatform platform{testPlatform()};
  Launcher last;  // the Launcher of the latest search()
};

// The Resources bundle is taken over the PlugIns one, the property list's bounds and search
// sequence, and an installed runtime; only its own packs are expanded.
TEST_F(RuntimeSearchTest, FirstOwnBundleInsideTheApplicationWins) {
  const std::string resources = makeBundle(app + "/Contents/Resources/jre.bundle", "17.0.1");
  const std::string plugins = makeBundle(app + "/Contents/PlugIns/jre.bundle", "11.0.2");
  const std::string home = resources + "/Contents/Home";
  test::makeDirectories(home + "/jre");
  packWithTool(home + "/jre", "inner.jar.pack");
  packWithTool(home, "outer.jar.pack");
  packWithTool(plugins + "/Contents/Home", "other.jar.pack");
  // Neither the search sequence nor the standard locations are looked at.
  writeApp({{"kvn.minVersion", "21"}, {"JavaVM", searchSequence({"Y"})}});
  makeBundle(root + "/Library/Java/JavaVirtualMachines/jdk-21.jdk", "21");

  EXPECT_EQ(search(), resources);
  ASSERT_TRUE(last.javaBundle);
  EXPECT_EQ(last.javaBundle->bundlePath(), resources);
  ASSERT_NE(launchJavaVersion, nullptr);
  EXPECT_STREQ(launchJavaVersion, "17.0.1");
  EXPECT_EQ(last.javaVersion, "17.0.1");
  EXPECT_FALSE(last.pluginUsed);
  // The runtime home's "jre" first, then the home itself.
  EXPECT_THAT(test::recordedRuns(record), ElementsAre(run(home + "/jre/lib/inner.jar.pack"),
                                                      run(home + "/lib/outer.jar.pack")));
  // The PlugIns bundle's pack is never run, since only the chosen bundle is expanded.
  EXPECT_TRUE(fs::exists(plugins + "/Contents/Home/lib/other.jar.pack"));
  // One unpacker message covers both the jre and the home; the address ends in "/" because the
  // home is a directory.
  EXPECT_THAT(searchMessages(), ElementsAre("Running unpacker on file://" + home + "/"));
  EXPECT_THAT(publicMessages(), IsEmpty());
}

// Here the logged address has no trailing "/", because the taken bundle has no Contents/Home.
TEST_F(RuntimeSearchTest, SecondOwnLocationAndBundlesWithoutHome) {
  // A plain file at the first location opens no bundle; the second is taken.
  test::writeFile(app + "/Contents/Resources/jre.bundle", "not a bundle");
  const std::string plugins = makeBundle(app + "/Contents/PlugIns/jre.bundle", "11.0.2");
  fs::remove(plugins + "/Contents/Home");

  EXPECT_EQ(search(), plugins);
  EXPECT_STREQ(launchJavaVersion, "11.0.2");
  EXPECT_THAT(searchMessages(),
              ElementsAre("Running unpacker on file://" + plugins + "/Contents/Home"));
}

TEST_F(RuntimeSearchTest, RefusedOwnBundleIsExpandedAndNeverReplaced) {
  // Skipped when no real JDK 17 is found.
  auto jdk17 = test::realJdk(17);
  if (!jdk17) GTEST_SKIP() << "JDK 17 is not installed at /usr/lib/jvm/java-17-openjdk-amd64";
  // A bundle without a runtime version: the search ends with no result, yet its packs are still
  // expanded.
  const std::string own = makeBundle(app + "/Contents/Resources/jre.bundle", std::nullopt);
  packWithTool(own + "/Contents/Home", "a.jar.pack");
  // Acceptable runtimes elsewhere that must not take its place.
  test::makeRuntimeBundle(root + "/Library/Java/JavaVirtualMachines/jdk-17.jdk", *jdk17);
  test::makeRuntimeBundle(temp / "elsewhere.jdk", *jdk17);
  writeApp({{"JavaVM", searchSequence({"R" + temp / "elsewhere.jdk", "Y"})}});

  // The R entry, the standard locations and the installed JDK are never tried; publicMessages
  // stays empty.
  EXPECT_EQ(search(), std::nullopt);
  EXPECT_EQ(launchJavaVersion, nullptr);
  EXPECT_THAT(test::recordedRuns(record), ElementsAre(run(own + "/Contents/Home/lib/a.jar.pack")));
  EXPECT_THAT(searchMessages(),
              ElementsAre("Running unpacker on file://" + own + "/Contents/Home/"));
  EXPECT_THAT(publicMessages(), IsEmpty());
}

TEST_F(RuntimeSearchTest, OwnBundleIgnoresThePropertyListBounds) {
  // A beta version below the minimum, with a different id prefix and kvn.allowBeta false, is still
  // taken from inside the application.
  makeBundle(app + "/Contents/Resources/jre.bundle", "1.6.0-beta");
  writeApp({{"kvn.minVersion", "11"},
            {"kvn.maxVersion", "12"},
            {"kvn.vmIdPrefix", "com.other"},
            {"kvn.allowBeta", "<false/>"}});
  EXPECT_EQ(search(), app + "/Contents/Resources/jre.bundle");
  EXPECT_STREQ(launchJavaVersion, "1.6.0-beta");
}

// A plain .kolvane/jre directory is taken without a version check; the launcher reports "1.7.0"
// for it while javaBundle, javaVersion and javaMajorVersion stay unset.
TEST_F(RuntimeSearchTest, PlainKolvaneJreIsTakenWithoutTest) {
  // Every "$APP_PACKAGE" of the base directory is replaced, and nothing else:
  // a launcher variable and a "~" stay as written.
  const struct {
    std::string baseDir;
    std::string base;
    std::string address;  // of the plain runtime under it
  } cases[] = {
      {"$APP_PACKAGE/x$APP_PACKAGE", app + "/x" + app,
       "file://" + app + "/x" + app + "/.kolvane/jre/"},
      {temp / "${launcher:sys.launcherDirectory}", temp / "${launcher:sys.launcherDirectory}",
       "file://" + temp / "$%7Blauncher:sys.launcherDirectory%7D/.kolvane/jre/"},
      {temp / "~/base", temp / "~/base", "file://" + temp / "~/base/.kolvane/jre/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.baseDir);
    writeApp({{"kvn.baseDir", c.baseDir}, {"JavaVM", searchSequence({"Y"})}});
    const std::string plain = c.base + "/.kolvane/jre";
    test::makeDirectories(plain + "/jre");  // its "jre" is expanded too (nothing there)
    packWithTool(plain, "a.jar.pack");
    // The record is removed so that each case sees only its own runs.
    fs::remove(record);

    EXPECT_EQ(search(), plain);
    EXPECT_STREQ(launchJavaVersion, "1.7.0");
    EXPECT_FALSE(last.javaBundle);
    EXPECT_EQ(last.javaVersion, std::nullopt);
    EXPECT_EQ(last.javaMajorVersion, -1);
    EXPECT_THAT(test::recordedRuns(record), ElementsAre(run(plain + "/lib/a.jar.pack")));
    EXPECT_THAT(searchMessages(), ElementsAre("Running unpacker on " + c.address));
  }
}

// Walks one base directory through four states to show when .kolvane/jre.bundle, then
// .kolvane/jre, then the search sequence is used.
TEST_F(RuntimeSearchTest, KolvaneJreBundleUnderTheBaseDirectory) {
  const std::string base = temp / "base";
  writeApp({{"kvn.baseDir", base}, {"JavaVM", searchSequence({})}});

  // A runtime bundle there is taken.
  makeBundle(base + "/.kolvane/jre.bundle", "11.0.2");
  // .kolvane/jre exists too, but the bundle is taken first.
  test::makeDirectories(base + "/.kolvane/jre");
  EXPECT_EQ(search(), base + "/.kolvane/jre.bundle");
  EXPECT_STREQ(launchJavaVersion, "11.0.2");

  // A directory on which no bundle opens: ".kolvane/jre" is not looked at,
  // and the (empty) search sequence follows.
  fs::remove(base + "/.kolvane/jre.bundle/Contents/Info.plist");
  // A jre.bundle directory without Info.plist ends the .kolvane step without trying .kolvane/jre.
  EXPECT_EQ(search(), std::nullopt);
  EXPECT_THAT(searchMessages(), ElementsAre("search sequence ()"));

  // A plain file there: ".kolvane/jre" is tried.
  fs::remove_all(base + "/.kolvane/jre.bundle");
  test::writeFile(base + "/.kolvane/jre.bundle", "");
  // Once jre.bundle is a plain file, .kolvane/jre is taken and reported as "1.7.0".
  EXPECT_EQ(search(), base + "/.kolvane/jre");
  EXPECT_STREQ(launchJavaVersion, "1.7.0");

  // A plain file at ".kolvane/jre" too is no runtime: the search sequence
  // follows.
  fs::remove_all(base + "/.kolvane/jre");
  test::writeFile(base + "/.kolvane/jre", "");
  EXPECT_EQ(search(), std::nullopt);
  EXPECT_EQ(launchJavaVersion, nullptr);
  EXPECT_THAT(searchMessages(), ElementsAre("search sequence ()"));
}

// Table of search sequences and property-list bounds, each checked against the path found, the
// reported version and the log messages after "search sequence ...".
TEST_F(RuntimeSearchTest, SearchSequence) {
  auto jdk17 = test::realJdk(17);
  if (!jdk17) GTEST_SKIP() << "JDK 17 is not installed at /usr/lib/jvm/java-17-openjdk-amd64";
  const std::string installed = root + "/Library/Java/JavaVirtualMachines/jdk-17.jdk";
  const std::string runtime = temp / "rt.jdk";
  // With the default minimum of 1.8, the 1.6 bundle is always rejected and only the "first
  // accepted ends the walk" case uses it.
  const std::string old = makeBundle(temp / "old.jdk", "1.6.0_45");
  const std::string beta = makeBundle(temp / "beta.jdk", "18-ea");
  const std::string installedBeta = root + "/Library/Java/JavaVirtualMachines/jdk-18-ea.jdk";
  test::makeRuntimeBundle(runtime, *jdk17);
  // The E entries read this variable; ZUN_TEST_UNSET must be unset so that its case finds nothing.
  setenv("ZUN_TEST_RUNTIME", runtime.c_str(), 1);
  unsetenv("ZUN_TEST_UNSET");

  // Cases are filled in by position, so the fields after messages must keep this order.
  struct Case {
    const char* name;
    std::optional<std::vector<std::string>> sequence;
    std::optional<std::string> expected;
    std::vector<std::string> messages;  // after "search sequence ..."
    bool withInstalled = true;
    const char* minVersion = "1.8";
    // Passed on unchanged to every candidate's check.
    const char* allowBeta = nullptr;   // the kvn.allowBeta value, as XML
    const char* vmIdPrefix = nullptr;  // kvn.vmIdPrefix
    bool withInstalledBeta = false;    // a newer beta beside the installed 17
  };
  const Case cases[] = {
      {"absent: standard locations once", std::nullopt, installed, {}},
      {"empty array: nothing", std::vector<std::string>{}, std::nullopt, {}},
      {"ignored entries",
       std::vector<std::string>{"", "y", "r" + runtime, " Y", "Z", "e"},
       std::nullopt,
       {}},
      {"Y with any text",
       std::vector<std::string>{"Yes please"},
       installed,
       {"checking standard locations"}},
      {"R alone", std::vector<std::string>{"R"}, std::nullopt, {"checking directory "}},
      {"E unset",
       std::vector<std::string>{"EZUN_TEST_UNSET"},
       std::nullopt,
       {"checking environment variable ZUN_TEST_UNSET"}},
      {"E set",
       std::vector<std::string>{"EZUN_TEST_RUNTIME"},
       runtime,
       {"checking environment variable ZUN_TEST_RUNTIME"}},
      {"first accepted ends the walk",
       std::vector<std::string>{"R" + old, "R$APP_PACKAGE/../rt.jdk", "Y", "EZUN_TEST_RUNTIME"},
       app + "/../rt.jdk",
       {"checking directory " + old, "checking directory $APP_PACKAGE/../rt.jdk"}},
      {"bounds apply",
       std::vector<std::string>{"R" + runtime, "Y"},
       std::nullopt,
       {"checking directory " + runtime, "checking standard locations"},
       true,
       "21"},
      {"Y twice",
       std::vector<std::string>{"Y", "Y"},
       std::nullopt,
       {"checking standard locations", "checking standard locations"},
       false},
      {"R: a beta without kvn.allowBeta",
       std::vector<std::string>{"R" + beta},
       std::nullopt,
       {"checking directory " + beta},
       false},
      {"R: a beta with kvn.allowBeta",
       std::vector<std::string>{"R" + beta},
       beta,
       {"checking directory " + beta},
       false,
       "1.8",
       "<true/>"},
      {"Y: a beta without kvn.allowBeta",
       std::vector<std::string>{"Y"},
       installed,
       {"checking standard locations"},
       true,
       "1.8",
       "<false/>",
       nullptr,
       true},
      {"Y: a beta with kvn.allowBeta",
       std::vector<std::string>{"Y"},
       installedBeta,
       {"checking standard locations"},
       true,
       "1.8",
       "<string>YES</string>",
       nullptr,
       true},
      {"absent: a beta with kvn.allowBeta",
       std::nullopt,
       installedBeta,
       {},
       true,
       "1.8",
       "<integer>1</integer>",
       nullptr,
       true},
      {"R: a prefix the runtime has",
       std::vector<std::string>{"R" + runtime},
       runtime,
       {"checking directory " + runtime},
       false,
       "1.8",
       nullptr,
       "com.example."},
      {"R: a prefix the runtime lacks",
       std::vector<std::string>{"R" + runtime},
       std::nullopt,
       {"checking directory " + runtime},
       false,
       "1.8",
       nullptr,
       "com.other"},
      {"E: a prefix the runtime lacks",
       std::vector<std::string>{"EZUN_TEST_RUNTIME"},
       std::nullopt,
       {"checking environment variable ZUN_TEST_RUNTIME"},
       false,
       "1.8",
       nullptr,
       "com.other"},
      {"Y: a prefix the runtime lacks",
       std::vector<std::string>{"Y"},
       std::nullopt,
       {"checking standard locations"},
       true,
       "1.8",
       nullptr,
       "com.other"},
      {"absent: a prefix the runtime lacks", std::nullopt, std::nullopt, {}, true, "1.8", nullptr,
       "com.other"},
  };
  // The system root is rebuilt for each case, so runtimes installed for one case are not seen by
  // the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root);
    test::makeDirectories(root + "/Library/Java/JavaVirtualMachines");
    if (c.withInstalled) test::makeRuntimeBundle(installed, *jdk17);
    if (c.withInstalledBeta) makeBundle(installedBeta, "18-ea");
    // kvn.minVersion is always written; the other keys only when the case sets them.
    std::vector<std::pair<std::string, std::string>> entries = {{"kvn.minVersion", c.minVersion}};
    if (c.allowBeta) entries.emplace_back("kvn.allowBeta", c.allowBeta);
    if (c.vmIdPrefix) entries.emplace_back("kvn.vmIdPrefix", c.vmIdPrefix);
    if (c.sequence) entries.emplace_back("JavaVM", searchSequence(*c.sequence));
    writeApp(entries);

    EXPECT_EQ(search(), c.expected);
    // launchJavaVersion and javaBundle are set exactly when a runtime is found.
    EXPECT_EQ(launchJavaVersion != nullptr, c.expected.has_value());
    EXPECT_EQ(last.javaBundle != nullptr, c.expected.has_value());
    if (c.expected && launchJavaVersion) {
      EXPECT_EQ(std::string(launchJavaVersion),
                c.expected == beta || c.expected == installedBeta ? "18-ea" : jdk17->version);
    }
    std::vector<std::string> messages = searchMessages();
    ASSERT_FALSE(messages.empty());
    // The first message is always the "search sequence" line; the rest must match the case's list
    // exactly.
    EXPECT_THAT(messages.front(), MatchesRegex("search sequence .*"));
    messages.erase(messages.begin());
    EXPECT_EQ(messages, c.messages);
  }
}

// With no JavaVM key the sequence is logged as "(null)"; otherwise its entries are joined with ",
// ".
TEST_F(RuntimeSearchTest, SearchSequenceLogLines) {
  writeApp({});
  search();
  EXPECT_THAT(searchMessages(), ElementsAre("search sequence (null)"));
  writeApp({{"JavaVM", searchSequence({"Y", "Y"})}});
  search();
  EXPECT_THAT(searchMessages(), ElementsAre("search sequence (Y, Y)", "checking standard locations",
                                            "checking standard locations"));
}

// Each value has the wrong property-list type for its key, or for the SearchSequence inside it,
// and the search throws platform::Exception.
TEST_F(RuntimeSearchTest, MistypedConfigurationRaises) {
  const std::pair<std::string, std::string> cases[] = {
      {"kvn.allowBeta", "<array/>"},
      {"kvn.baseDir", "<integer>3</integer>"},
      {"JavaVM", "<string>Y</string>"},
      {"JavaVM", "<dict><key>SearchSequence</key><string>Y</string></dict>"},
      {"JavaVM", "<dict><key>SearchSequence</key><array><integer>1</integer></array></dict>"},
  };
  for (const auto& [key, value] : cases) {
    SCOPED_TRACE(key + " " + value);
    writeApp({{key, value}});
    EXPECT_THROW(search(), platform::Exception);
  }
}

// The failed expansion of an own runtime ends the process; these run the
// search in a forked child.
class FailedExpansionTest : public RuntimeSearchTest {
 protected:
  // Runs the search in a child whose log lines and notices go to its
  // standard error, as in the real program, caught in `errPath`.
  ChildOutcome searchInChild(std::optional<uid_t> asUser = std::nullopt,
                             const std::optional<std::string>& errPath = std::nullopt) {
    // The default path is the one RefusedOwnBundleStillEndsWithItsDialog reads back after the
    // child ends.
    return runForked(
        errPath.value_or(temp / "child-stderr.txt"),
        [this] {
          platform::Platform p = testPlatform();
          // Clearing systemLog leaves the launcher to write its log lines to standard error
          // itself.
          p.systemLog = nullptr;
          // Replaces the fixture's Platform only inside the child, which ends before this scope is
          // left.
          platform::ScopedPlatform real(p);
          Launcher launcher;
          launcher.findJavaBundle(false);
        },
        asUser);
  }

  std::string own = app + "/Contents/Resources/jre.bundle";
  std::string home = own + "/Contents/Home";
};

// Accepts an error stream that has the unpacker's failure line, the internal-error notice for
// "Sample", and no non-writable text.
MATCHER(ReportsInternalError, "") {
  return std::regex_search(arg,
                           std::regex("\\+\\[Unpacker unpack:withProgress:\\] \\[Line [0-9]+\\] "
                                      "Unpack task failed\\.\n")) &&
         arg.find("zun-client notice: Sample\nInternal error: could not run unpack200\n") !=
             std::string::npos &&
         arg.find("cannot be written") == std::string::npos;
}

// Accepts an error stream that has the failure text and the non-writable notice, and no
// internal-error text.
MATCHER(ReportsNonWritable, "") {
  return arg.find("Unpack task failed.") != std::string::npos &&
         arg.find("zun-client notice: Sample\nThe runtime folder cannot be written.\n") !=
             std::string::npos &&
         arg.find("Internal error") == std::string::npos;
}

// The tool fails on a writable home, so the internal error is shown and the writability probe
// _kvn_testdir is removed, while the pack stays in place.
TEST_F(FailedExpansionTest, WritableHomeGetsTheInternalErrorDialog) {
  makeBundle(own);
  packWithTool(home, "a.jar.pack", "a.jar.pack");

  ChildOutcome outcome = searchInChild();

  EXPECT_EQ(outcome.status, 1);
  EXPECT_THAT(outcome.err, ReportsInternalError());
  EXPECT_THAT(outcome.err, Not(HasSubstr("could not remove _kvn_testdir")));
  // The probe directory is gone and its removal logged no failure.
  EXPECT_FALSE(fs::exists(home + "/_kvn_testdir"));
  EXPECT_TRUE(fs::exists(home + "/lib/a.jar.pack"));
}

// The failure in home/jre ends the process before the home's own pack is expanded.
TEST_F(FailedExpansionTest, FailureInJreStopsBeforeTheHome) {
  makeBundle(own);
  test::makeDirectories(home + "/jre");
  packWithTool(home + "/jre", "inner.jar.pack", "inner.jar.pack");
  packWithTool(home, "outer.jar.pack");

  ChildOutcome outcome = searchInChild();

  EXPECT_EQ(outcome.status, 1);
  EXPECT_THAT(outcome.err, ReportsInternalError());
  EXPECT_THAT(test::recordedRuns(record), ElementsAre(run(home + "/jre/lib/inner.jar.pack")));
  EXPECT_TRUE(fs::exists(home + "/lib/outer.jar.pack"));
}

// A bundle the search would refuse still ends the process with the internal-error dialog once its
// expansion fails.
TEST_F(FailedExpansionTest, RefusedOwnBundleStillEndsWithItsDialog) {
  makeBundle(own, std::nullopt);
  packWithTool(home, "a.jar.pack", "a.jar.pack");
  EXPECT_EQ(searchInChild().status, 1);
  EXPECT_THAT(test::readFile(temp / "child-stderr.txt"), ReportsInternalError());
}

TEST_F(FailedExpansionTest, PlainRuntimeUnderTheBaseDirectory) {
  // No own bundle exists here, so the search reaches the plain runtime under kvn.baseDir.
  writeApp({{"kvn.baseDir", temp / "base"}});
  // With kvn.baseDir the dialogs' texts come from the base directory.
  test::writeFile(
      temp / "base/.kolvane/Messages.bundle/Contents/Resources/en.lproj/Localizable.strings",
      "\"tirsel.InternalError\" = \"Internal error: %@\";\n");
  const std::string plain = temp / "base/.kolvane/jre";
  // The runtime directory is made by packWithTool writing its files there.
  packWithTool(plain, "a.jar.pack", "a.jar.pack");

  ChildOutcome outcome = searchInChild();
  EXPECT_EQ(outcome.status, 1);
  EXPECT_THAT(outcome.err, ReportsInternalError());
  EXPECT_FALSE(fs::exists(plain + "/_kvn_testdir"));
}

// An existing _kvn_testdir is taken to mean the home cannot be written; the directory is left in
// place.
TEST_F(FailedExpansionTest, LeftoverTestDirectoryMeansNotWritable) {
  makeBundle(own);
  packWithTool(home, "a.jar.pack", "a.jar.pack");
  test::makeDirectories(home + "/_kvn_testdir");

  ChildOutcome outcome = searchInChild();

  EXPECT_EQ(outcome.status, 1);
  EXPECT_THAT(outcome.err, ReportsNonWritable());
  EXPECT_TRUE(fs::is_directory(home + "/_kvn_testdir"));
}

TEST_F(FailedExpansionTest, HomeThatCannotBeWritten) {
  makeBundle(own);
  // The stand-in fails as the real tool would: it cannot write the jar.
  packWithTool(home, "a.jar.pack");
  // The child's standard error goes to a file it creates in a directory of
  // its own.
  test::makeDirectories(temp / "out");
  // Mode 0777 lets the child create its error file here even after it has switched user.
  fs::permissions(temp / "out", fs::perms::all);
  std::optional<uid_t> asUser;
  if (geteuid() == 0) {
    // Root writes anywhere: run the child as an unprivileged user, who may
    // read everything here but write only the record of runs.
    asUser = kNobody;
    // Mode 0755 on the temporary root: the unprivileged child can read and traverse the tree but
    // cannot write to it.
    fs::permissions(temp.path(), fs::perms::owner_all | fs::perms::group_read |
                                     fs::perms::group_exec | fs::perms::others_read |
                                     fs::perms::others_exec);
    // The record is created beforehand with mode 0666, so the tool can append runs while running
    // as the unprivileged user.
    test::writeFile(record, "");
    fs::permissions(record, fs::perms::all & ~(fs::perms::owner_exec | fs::perms::group_exec |
                                               fs::perms::others_exec));
  } else {
    // Without root, the home is made read-only for its owner; a user with extra privileges may
    // still write it, so the test is skipped in that case.
    fs::permissions(home, fs::perms::owner_read | fs::perms::owner_exec);
    if (access(home.c_str(), W_OK) == 0)
      GTEST_SKIP()
          << "cannot make a directory non-writable for this user (not root, yet privileged)";
  }

  // Standard error goes to out/stderr.txt, since the child may not be able to create files
  // anywhere else in the tree.
  ChildOutcome outcome = searchInChild(asUser, temp / "out/stderr.txt");

  EXPECT_EQ(outcome.status, 1) << outcome.err;
  EXPECT_THAT(outcome.err, ReportsNonWritable());
  // The tool still ran once; it is the failed write, not a missing run, that leads to the
  // non-writable dialog.
  EXPECT_THAT(test::recordedRuns(record), ElementsAre(run(home + "/lib/a.jar.pack")));
  EXPECT_TRUE(fs::exists(home + "/lib/a.jar.pack"));
  EXPECT_FALSE(fs::exists(home + "/_kvn_testdir"));
}

}  // namespace
}  // namespace zun
