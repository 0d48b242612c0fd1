// The entry and the runtime binding, driven in this process: the re-launch's
// argument file, the library candidates, the binding failures, the "@"
// expansion through the stand-in library's list functions, the fourteen
// arguments of the launch function, the re-entry and the top-level handler.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "launcher.h"
#include "platform/exception.h"
#include "platform/files.h"
#include "platform/platform.h"
#include "platform/plist.h"
#include "reexec_marker.h"
#include "support/bundle_fixture.h"
#include "support/fake_jli_recording.h"
#include "support/temp_dir.h"

namespace zun {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using test::CStringVector;
using test::fakeJliLibrary;
using test::FakeJliCall;
using test::readFakeJliCalls;

// The debug log is decided at its first line, so it is switched on before
// any test runs: the tests read the debug lines through the log sink.
[[maybe_unused]] const bool kDebugLogOn = setenv("KOLVANE_LOG", "yes", 1) == 0;

// The operation names that open the launcher's debug lines; logged() keeps only lines that start
// with one of these followed by " [Line ".
constexpr const char* kLaunch = "-[Launcher launch]";
constexpr const char* kLoadFromArgumentFile = "-[Launcher load:fromArgumentFile:]";
constexpr const char* kLauncherMain = "int launcher_main(int, char **)";

// One notice as the platform's notice hook received it: the optional header and the text. The
// defaulted equality lets ElementsAre compare whole notices.
struct Notice {
  std::optional<std::string> header;
  std::string text;
  friend bool operator==(const Notice&, const Notice&) = default;
};

void PrintTo(const Notice& notice, std::ostream* out) {
  *out << "{" << notice.header.value_or("<none>") << ", " << notice.text << "}";
}

// What a launch test in this process needs: an application bundle as the
// main bundle, HOME in the temporary directory, the notice and system log
// captured, the stand-in's recording file, and a fresh launch state.
class EntryTest : public ::testing::Test {
 protected:
  // platform_ is declared after tmp_, notices_ and log_, so those already exist when makePlatform
  // reads tmp_ and captures this. The scoped platform then stays in force for the whole test.
  EntryTest() : platform_(makePlatform()) {
    // The Info.plist and English strings of the bundle that makePlatform makes the main bundle;
    // the notice header and text expected below depend on these sample contents.
    test::writeFile(tmp_ / "App.app/Contents/Info.plist", test::kSampleInfoPlist);
    test::writeFile(tmp_ / "App.app/Contents/Resources/en.lproj/Localizable.strings", test::kSampleStrings);
    test::makeDirectories(tmp_ / "home");
    // HOME inside the temporary directory, so the defaults file that tabbingMode reads is written
    // under tmp_/home and never in the real home.
    setenv("HOME", (tmp_ / "home").c_str(), 1);
    // LC_ALL and LC_MESSAGES take precedence over LANG, so both are cleared; the English strings
    // are then the ones chosen.
    setenv("LANG", "en_US.UTF-8", 1);
    unsetenv("LC_ALL");
    unsetenv("LC_MESSAGES");
    setenv("FAKE_JLI_RECORD", record().c_str(), 1);
    unsetenv("FAKE_JLI_STATUS");
    // The launch function pointer and the launch version are process globals; they are reset so
    // nothing from an earlier test reaches this one.
    JLI_LaunchFxnPtr = nullptr;
    launchJavaVersion = nullptr;
    ::argc = 0;
    ::argv = nullptr;
  }
  // A launch leaves the re-execution marker behind when LD_LIBRARY_PATH is
  // set; the next test starts without it.
  ~EntryTest() override { unsetenv("__KVN_REEXEC"); }

  // Points the main bundle and the system root into tmp_, and routes notices and system log
  // messages into notices_ and log_. The plugin test builds its fixed library under root/ for this
  // reason.
  platform::Platform makePlatform() {
    platform::Platform p;
    p.mainBundlePath = tmp_ / "App.app";
    p.systemRoot = tmp_ / "root";
    p.notice = [this](const std::optional<std::string>& header, const std::string& text) {
      notices_.push_back({header, text});
    };
    p.systemLog = [this](const std::string& message) { log_.push_back(message); };
    return p;
  }

  std::string record() const { return tmp_ / "record"; }

  // A runtime directory whose library candidate `relative` is the variant.
  std::string runtime(const std::string& variant, const std::string& relative = "lib/libjli.so",
                      const std::string& name = "runtime") {
    std::string library = tmp_ / (name + "/" + relative);
    // The parent directory is the part before the last '/', so every directory of `relative`
    // exists before the link is made.
    test::makeDirectories(library.substr(0, library.rfind('/')));
    // EXPECT rather than ASSERT, because this helper returns a value; a failed link reports its
    // path and the test goes on.
    EXPECT_EQ(symlink(fakeJliLibrary(variant).c_str(), library.c_str()), 0) << library;
    return tmp_ / name;
  }

  // The messages of one operation's log lines, without their
  // "<operation> [Line <n>] " prefix.
  std::vector<std::string> logged(const std::string& operation) const {
    std::vector<std::string> messages;
    for (const std::string& line : log_) {
      std::string prefix = operation + " [Line ";
      // rfind with start position 0 only matches at the beginning, so this is a starts-with test.
      if (line.rfind(prefix, 0) != 0) continue;
      std::size_t close = line.find("] ", prefix.size());
      if (close == std::string::npos) continue;
      messages.push_back(line.substr(close + 2));
    }
    return messages;
  }

  // Returns nullopt both when the defaults file is missing and when it lacks the key. Tests use
  // this to show that a failed launch never wrote the tabbing mode.
  std::optional<platform::PlistValue> tabbingMode() const {
    auto defaults = platform::readPropertyList(
        tmp_ / "home/Library/Preferences/com.example.sample.plist");
    if (!defaults) return std::nullopt;
    const platform::PlistValue* value = defaults->find("AppleWindowTabbingMode");
    return value ? std::optional(*value) : std::nullopt;
  }

  // Sets the launch state's vector to copies of entries.
  static void setVector(const std::vector<std::string>& entries) {
    // launchStateVector and the "@" test both read entry argc as a null entry, so this relies on
    // keepVector giving one more slot than the copies, holding null.
    char** vector = keepVector(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i)
      vector[i] = const_cast<char*>(keepString(entries[i]));
    ::argc = static_cast<int>(entries.size());
    ::argv = vector;
  }

  // Reads argc + 1 entries, so the terminating null is compared as well; a null entry becomes
  // nullopt.
  static CStringVector launchStateVector() {
    CStringVector entries;
    for (int i = 0; i <= ::argc; ++i)
      entries.push_back(::argv[i] ? std::optional<std::string>(::argv[i]) : std::nullopt);
    return entries;
  }

  // Members are destroyed in reverse order: platform_ goes first, before the vectors its hooks
  // write into and before the temporary directory.
  test::TempDir tmp_;
  std::vector<Notice> notices_;
  std::vector<std::string> log_;
  platform::ScopedPlatform platform_;
};

// ---- the argument file of a re-launch

struct ArgumentFileCase {
  // The case name, which also names the test instance.
  const char* name;
  // The file's bytes exactly as written; no trailing line feed is added.
  std::optional<std::string> content;  // none: no file at all
  // The expected javaBundlePath, which is the first line. nullopt means the file was rejected and
  // the launch state stays empty.
  std::optional<std::string> runtimePath;
  CStringVector vector;                // after the program path; null entry added
};

void PrintTo(const ArgumentFileCase& c, std::ostream* out) { *out << c.name; }

class EntryArgumentFileTest : public EntryTest,
                         public ::testing::WithParamInterface<ArgumentFileCase> {};

// Each case writes the file only when it has content, then loads it. The file must be gone
// afterwards in every case, and loadFromArgumentFile must return the launcher itself.
TEST_P(EntryArgumentFileTest, ReadAndDeleted) {
  const ArgumentFileCase& c = GetParam();
  std::string file = tmp_ / "arguments";
  if (c.content) test::writeFile(file, *c.content);

  Launcher launcher;
  EXPECT_EQ(&launcher.loadFromArgumentFile("/apps/Sample.app/Contents/MacOS/zun-client",
                                           file.c_str()),
            &launcher);

  // Deleted even when it was rejected; a missing file stays missing.
  EXPECT_FALSE(platform::fileExists(file));
  EXPECT_EQ(launcher.javaBundlePath, c.runtimePath);
  // A rejected file leaves argc at 0 and argv null, as the fixture set them.
  if (!c.runtimePath) {
    EXPECT_EQ(::argc, 0);
    EXPECT_EQ(::argv, nullptr);
    return;
  }
  // Example: "/jdk\n-Dx=1\nMain" gives argc 3 and {program, "-Dx=1", "Main", null}. The first line
  // becomes the runtime path and is not part of the vector.
  CStringVector expected{"/apps/Sample.app/Contents/MacOS/zun-client"};
  expected.insert(expected.end(), c.vector.begin(), c.vector.end());
  expected.push_back(std::nullopt);
  EXPECT_EQ(::argc, static_cast<int>(expected.size()) - 1);
  EXPECT_EQ(launchStateVector(), expected);
}

// Lines split only at "\n". A final line feed adds an empty last entry. Fewer than two lines,
// including an empty or missing file, gives no runtime. Invalid UTF-8 rejects the whole file,
// while valid multi-byte text is kept byte for byte.
INSTANTIATE_TEST_SUITE_P(
    Lines, EntryArgumentFileTest,
    ::testing::Values(
        ArgumentFileCase{"ThreeLinesWithoutFinalLineFeed", "/jdk\n-Dx=1\nMain", "/jdk",
                         {"-Dx=1", "Main"}},
        ArgumentFileCase{"ThreeLinesWithFinalLineFeed", "/jdk\n-Dx=1\nMain\n", "/jdk",
                         {"-Dx=1", "Main", ""}},
        ArgumentFileCase{"CarriageReturnsStay", "/jdk\r\n-Dx=1\r\nMain\r\n", "/jdk\r",
                         {"-Dx=1\r", "Main\r", ""}},
        ArgumentFileCase{"NothingTrimmedOrInterpreted", "  /jdk \n# not a comment\n\"q\" $HOME\n\n",
                         "  /jdk ", {"# not a comment", "\"q\" $HOME", "", ""}},
        ArgumentFileCase{"OneLineWithLineFeedIsTwoLines", "/jdk\n", "/jdk", {""}},
        ArgumentFileCase{"OneLine", "/jdk", std::nullopt, {}},
        ArgumentFileCase{"Empty", "", std::nullopt, {}},
        ArgumentFileCase{"Missing", std::nullopt, std::nullopt, {}},
        ArgumentFileCase{"NotUtf8", "/jdk\n\xff\xfe\nMain", std::nullopt, {}},
        ArgumentFileCase{"Utf8Kept", "/jdk\n-Dname=Gr\xc3\xbc\xc3\x9f" "e", "/jdk",
                         {"-Dname=Gr\xc3\xbc\xc3\x9f" "e"}}),
    [](const auto& info) { return std::string(info.param.name); });

// /nowhere holds no bundle, so the second line reports "(null)" and 0x0. A missing file logs only
// "(null)" and no bundle line.
TEST_F(EntryTest, ArgumentFileDebugLines) {
  std::string file = tmp_ / "arguments";
  test::writeFile(file, "/nowhere\nMain");
  Launcher().loadFromArgumentFile("prog", file.c_str());
  EXPECT_THAT(logged(kLoadFromArgumentFile),
              ElementsAre("invoke other arguments (/nowhere, Main)", "java bundle (null) 0x0"));

  log_.clear();
  Launcher().loadFromArgumentFile("prog", (tmp_ / "missing").c_str());
  EXPECT_THAT(logged(kLoadFromArgumentFile), ElementsAre("invoke other arguments (null)"));
}

TEST_F(EntryTest, ADirectoryNamedAsArgumentFileIsNotDeleted) {
  // The file is deleted whatever it holds, but a directory is never the
  // argument file: removing it would destroy everything below it.
  test::writeFile(tmp_ / "precious/keep.txt", "data");
  // A directory given as the file is rejected: no runtime path is set.
  Launcher launcher;
  launcher.loadFromArgumentFile("prog", (tmp_ / "precious").c_str());
  EXPECT_EQ(test::readFile(tmp_ / "precious/keep.txt"), "data");
  EXPECT_EQ(launcher.javaBundlePath, std::nullopt);
}

// lstat failing on the link path shows the link itself was removed. The target is still read
// through it and keeps its contents.
TEST_F(EntryTest, AnArgumentFileThatIsALinkLosesTheLinkOnly) {
  test::writeFile(tmp_ / "target", "/jdk\nMain");
  ASSERT_EQ(symlink((tmp_ / "target").c_str(), (tmp_ / "link").c_str()), 0);
  Launcher launcher;
  launcher.loadFromArgumentFile("prog", (tmp_ / "link").c_str());
  EXPECT_EQ(launcher.javaBundlePath, "/jdk");
  struct stat info;
  EXPECT_NE(lstat((tmp_ / "link").c_str(), &info), 0);
  EXPECT_EQ(test::readFile(tmp_ / "target"), "/jdk\nMain");
}

// JVMVersion "17.0.2+8": the launch version keeps only the part before "+", javaVersion keeps the
// whole string, and the major version is the leading 17.
TEST_F(EntryTest, ARuntimeBundleGivesItsLaunchVersion) {
  test::writeFile(tmp_ / "jdk.bundle/Contents/Info.plist", R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
  <key>CFBundleIdentifier</key><string>net.example.jdk</string>
  <key>JavaVM</key><dict><key>JVMVersion</key><string>17.0.2+8</string></dict>
</dict></plist>
)");
  // tmp_ / "jdk.bundle\nMain" appends the whole string to the path, so the file holds
  // "<tmp>/jdk.bundle" and "Main" on two lines.
  test::writeFile(tmp_ / "arguments", tmp_ / "jdk.bundle\nMain");
  Launcher launcher;
  launcher.loadFromArgumentFile("prog", (tmp_ / "arguments").c_str());
  ASSERT_NE(launcher.javaBundle, nullptr);
  ASSERT_NE(launchJavaVersion, nullptr);
  EXPECT_STREQ(launchJavaVersion, "17.0.2");
  EXPECT_EQ(launcher.javaVersion, "17.0.2+8");
  EXPECT_EQ(launcher.javaMajorVersion, 17);
}

TEST_F(EntryTest, ARuntimeWithoutBundleHasNoLaunchVersion) {
  // A runtime directory with only lib/libjli.so and no Contents/Info.plist: no bundle is read, so
  // no launch version is stored.
  test::writeFile(tmp_ / "arguments", runtime("full") + "\nMain");
  Launcher launcher;
  launcher.loadFromArgumentFile("prog", (tmp_ / "arguments").c_str());
  EXPECT_EQ(launcher.javaBundle, nullptr);
  EXPECT_EQ(launchJavaVersion, nullptr);
}

// ---- launch: the no-runtime road

TEST_F(EntryTest, NoRuntimeShowsTheMinimumVersionDialog) {
  // No javaBundlePath was set. launch returns 1, shows the minimum-version notice, loads no
  // library and leaves the defaults file unwritten.
  Launcher launcher;
  EXPECT_EQ(launcher.launch(), 1);
  EXPECT_THAT(notices_, ElementsAre(Notice{"Sample", "Java 11 or later is needed to run Sample."}));
  EXPECT_THAT(logged(kLaunch), ElementsAre("no suitable JRE found."));
  EXPECT_EQ(JLI_LaunchFxnPtr, nullptr);
  EXPECT_EQ(tabbingMode(), std::nullopt);
}

// ---- launch: the library

struct CandidateCase {
  const char* name;
  std::vector<std::string> present;  // candidates that exist, as stand-ins
  std::string chosen;
};

void PrintTo(const CandidateCase& c, std::ostream* out) { *out << c.name; }

class EntryCandidateTest : public EntryTest, public ::testing::WithParamInterface<CandidateCase> {};

TEST_P(EntryCandidateTest, TheFirstExistingCandidateIsLoaded) {
  // Every listed candidate is linked. Each case pairs the expected one with a later candidate, so
  // loading the later one would change the logged path.
  for (const std::string& relative : GetParam().present) runtime("full", relative);
  // Makes sure the runtime directory exists whatever the case lists.
  test::makeDirectories(tmp_ / "runtime");
  Launcher launcher;
  launcher.javaBundlePath = tmp_ / "runtime";
  setVector({"prog"});
  EXPECT_EQ(launcher.launch(), 0);
  // The first launch debug line names the loaded library's full path and ends with ".".
  EXPECT_EQ(logged(kLaunch).at(0), "load library " + (tmp_ / "runtime/" + GetParam().chosen) + ".");
  EXPECT_EQ(readFakeJliCalls(record()).size(), 1u);
}

// The order the cases prove: Contents/Home/jre/lib/jli, Contents/Home/lib/jli, Contents/Home/lib,
// lib/jli, then lib. The last case has no later candidate to compete with.
INSTANTIATE_TEST_SUITE_P(
    Order, EntryCandidateTest,
    ::testing::Values(
        CandidateCase{"First", {"Contents/Home/jre/lib/jli/libjli.so"},
                      "Contents/Home/jre/lib/jli/libjli.so"},
        CandidateCase{"FirstBeforeSecond",
                      {"Contents/Home/lib/jli/libjli.so", "Contents/Home/jre/lib/jli/libjli.so"},
                      "Contents/Home/jre/lib/jli/libjli.so"},
        CandidateCase{"Second", {"Contents/Home/lib/jli/libjli.so", "lib/libjli.so"},
                      "Contents/Home/lib/jli/libjli.so"},
        CandidateCase{"Third", {"Contents/Home/lib/libjli.so", "lib/jli/libjli.so"},
                      "Contents/Home/lib/libjli.so"},
        CandidateCase{"Fourth", {"lib/jli/libjli.so", "lib/libjli.so"}, "lib/jli/libjli.so"},
        CandidateCase{"FifthUntested", {"lib/libjli.so"}, "lib/libjli.so"}),
    [](const auto& info) { return std::string(info.param.name); });

// With pluginUsed set, the library is taken from the fixed plugin path under the system root.
TEST_F(EntryTest, ThePluginRuntimeUsesItsFixedLibrary) {
  std::string fixed = tmp_ / "root/Library/Internet Plug-Ins/JavaAppletPlugin.plugin/Contents/"
                             "Home/lib/jli/libjli.so";
  test::makeDirectories(fixed.substr(0, fixed.rfind('/')));
  ASSERT_EQ(symlink(fakeJliLibrary("full").c_str(), fixed.c_str()), 0);
  Launcher launcher;
  // The "no_launch" variant would raise if it were loaded, so a return of 0 shows the runtime's
  // own library was skipped.
  launcher.javaBundlePath = runtime("no_launch");  // never looked at
  launcher.pluginUsed = true;
  setVector({"prog"});
  EXPECT_EQ(launcher.launch(), 0);
  EXPECT_EQ(readFakeJliCalls(record()).size(), 1u);
  // The "load library" line is logged only for a candidate search, so its absence shows none took
  // place.
  for (const std::string& message : logged(kLaunch))
    EXPECT_THAT(message, ::testing::Not(HasSubstr("load library")));
}

// Two failures raise the same JavaLaunchError: a runtime with no candidate at all, and a candidate
// that is not a shared library.
TEST_F(EntryTest, ALibraryThatCannotBeLoadedRaises) {
  test::makeDirectories(tmp_ / "empty-runtime");
  test::writeFile(tmp_ / "broken/lib/libjli.so", "not a shared library");
  for (const std::string& path : {tmp_ / "empty-runtime", tmp_ / "broken"}) {
    Launcher launcher;
    launcher.javaBundlePath = path;
    setVector({"prog"});
    try {
      launcher.launch();
      ADD_FAILURE() << "no exception for " << path;
    } catch (const platform::Exception& e) {
      EXPECT_EQ(e.name(), "JavaLaunchError");
      EXPECT_EQ(e.reason(), "Could not load JRE.");
    }
    // The failed load leaves the launch pointer null, so a later re-entry cannot use it.
    EXPECT_EQ(JLI_LaunchFxnPtr, nullptr);
  }
  EXPECT_EQ(tabbingMode(), std::nullopt);
}

// The library loads but has no launch function; the error is raised even though an "@" argument is
// present.
TEST_F(EntryTest, ALibraryWithoutTheLaunchFunctionRaises) {
  Launcher launcher;
  launcher.javaBundlePath = runtime("no_launch");
  setVector({"prog", "@" + (tmp_ / "file")});
  try {
    launcher.launch();
    ADD_FAILURE() << "no exception";
  } catch (const platform::Exception& e) {
    EXPECT_EQ(e.name(), "JavaLaunchError");
    EXPECT_EQ(e.reason(), "Could not get function pointer for JLI_Launch.");
  }
  EXPECT_EQ(tabbingMode(), std::nullopt);
  // Nothing was expanded: the failure comes before the "@" test.
  EXPECT_TRUE(readFakeJliCalls(record()).empty());
  EXPECT_EQ(test::readFile(record()), "");
}

// ---- launch: the call

TEST_F(EntryTest, TheLaunchFunctionGetsItsFourteenArguments) {
  setenv("FAKE_JLI_STATUS", "42", 1);
  Launcher launcher;
  launcher.javaBundlePath = runtime("status");
  // The empty entry and the one with spaces pass through as they are; the launcher does no
  // splitting or dropping.
  setVector({"/apps/zun-client", "-Dkvn=1", "", "Main", "arg with spaces"});
  char** vector = ::argv;

  EXPECT_EQ(launcher.launch(), 42);

  auto calls = readFakeJliCalls(record());
  ASSERT_EQ(calls.size(), 1u);
  const FakeJliCall& call = calls[0];
  EXPECT_EQ(call.depth, 1);
  EXPECT_EQ(call.argc, 5);
  EXPECT_EQ(call.argv, (CStringVector{"/apps/zun-client", "-Dkvn=1", "", "Main",
                                      "arg with spaces", std::nullopt}));
  EXPECT_EQ(call.jargc, 0);
  EXPECT_EQ(call.jargv, std::nullopt);
  EXPECT_EQ(call.appclassc, 0);
  EXPECT_EQ(call.appclassv, std::nullopt);
  // Nothing stored a launch version, so "1.7.0" is passed as both versions and stored in
  // launchJavaVersion.
  EXPECT_EQ(call.fullversion, "1.7.0");
  EXPECT_EQ(call.dotversion, "1.7.0");
  EXPECT_EQ(call.pname, "java");
  EXPECT_EQ(call.lname, "java");
  EXPECT_EQ(call.javaargs, 0);
  EXPECT_EQ(call.cpwildcard, 0);
  EXPECT_EQ(call.javaw, 0);
  EXPECT_EQ(call.ergo, 0);
  EXPECT_TRUE(call.initArgProcessing.empty());
  EXPECT_TRUE(call.preprocessArg.empty());

  // Without "@" arguments the launch state keeps the vector it was given.
  EXPECT_EQ(::argv, vector);
  EXPECT_STREQ(launchJavaVersion, "1.7.0");
  EXPECT_NE(JLI_LaunchFxnPtr, nullptr);
  // A successful launch writes "manual" as the tabbing mode into the application's defaults.
  EXPECT_EQ(tabbingMode(), platform::PlistValue("manual"));

  std::vector<std::string> lines = logged(kLaunch);
  // 7 = "load library", "launching <address> <count>", then one "arg" line for each of the 5
  // entries.
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[0], "load library " + (tmp_ / "runtime/lib/libjli.so") + ".");
  EXPECT_THAT(lines[1], ::testing::MatchesRegex("launching 0x[0-9a-f]+ 5"));
  EXPECT_THAT(std::vector(lines.begin() + 2, lines.end()),
              ElementsAre("arg /apps/zun-client", "arg -Dkvn=1", "arg ", "arg Main",
                          "arg arg with spaces"));
}

// A version stored before the launch is not replaced with "1.7.0"; it is passed as both the full
// and the dot version.
TEST_F(EntryTest, TheStoredLaunchVersionIsPassedTwice) {
  launchJavaVersion = keepString("17.0.2");
  Launcher launcher;
  launcher.javaBundlePath = runtime("full");
  setVector({"prog"});
  launcher.launch();
  auto calls = readFakeJliCalls(record());
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].fullversion, "17.0.2");
  EXPECT_EQ(calls[0].dotversion, "17.0.2");
}

// The existing defaults file is binary and holds other keys. Only AppleWindowTabbingMode changes,
// from "always" to "manual", and "Other" keeps its value.
TEST_F(EntryTest, TheTabbingModeKeepsOtherDefaults) {
  test::makeDirectories(tmp_ / "home/Library/Preferences");
  test::writePlist(tmp_ / "home/Library/Preferences/com.example.sample.plist",
                   platform::PlistValue(platform::PlistValue::Dictionary{
                       {"AppleWindowTabbingMode", "always"}, {"Other", "kept"}}),
                   test::PlistFormat::Binary);
  Launcher launcher;
  launcher.javaBundlePath = runtime("full");
  setVector({"prog"});
  launcher.launch();
  auto defaults =
      platform::readPropertyList(tmp_ / "home/Library/Preferences/com.example.sample.plist");
  ASSERT_TRUE(defaults);
  EXPECT_EQ(*defaults->find("AppleWindowTabbingMode"), platform::PlistValue("manual"));
  EXPECT_EQ(*defaults->find("Other"), platform::PlistValue("kept"));
}

// ---- launch: "@" arguments

TEST_F(EntryTest, AtArgumentsAreExpandedThroughTheListFunctions) {
  // More lines than the list was made for, so the stand-in moves the list's
  // array while it is filled, the last time when the null entry is added.
  test::writeFile(tmp_ / "more.args", "one\ntwo\n\nthree\nfour\nfive\nsix\nseven\neight\n");
  // Count: "@prog", "-Dx", the eight non-empty lines of more.args, "Main" and the unexpanded
  // missing file, 12 in all. The empty line of the file is not kept.
  Launcher launcher;
  launcher.javaBundlePath = runtime("full");
  std::vector<std::string> before{"@prog", "-Dx", "@" + (tmp_ / "more.args"), "Main",
                                  "@" + (tmp_ / "missing.args")};
  setVector(before);
  char** oldVector = ::argv;

  EXPECT_EQ(launcher.launch(), 0);

  auto calls = readFakeJliCalls(record());
  ASSERT_EQ(calls.size(), 1u);
  const FakeJliCall& call = calls[0];
  // Argument processing is set up once, with java arguments on and argument files enabled, before
  // any entry is handed over.
  ASSERT_EQ(call.initArgProcessing.size(), 1u);
  EXPECT_EQ(call.initArgProcessing[0].hasJavaArgs, 1);
  EXPECT_EQ(call.initArgProcessing[0].disableArgFile, 0);
  // Entry 0 is copied as it is, even though it begins with "@".
  std::vector<std::string> preprocessed;
  for (const auto& p : call.preprocessArg) {
    // Every handed-over entry asks for source options to be expanded.
    EXPECT_EQ(p.expandSourceOption, 1);
    preprocessed.push_back(p.argument.value_or("<null>"));
  }
  // Each entry after entry 0 is handed over once, in order, including "-Dx" and "Main", which are
  // not "@" arguments.
  EXPECT_EQ(preprocessed, std::vector(before.begin() + 1, before.end()));
  EXPECT_EQ(call.arguments(),
            (std::vector<std::string>{"@prog", "-Dx", "one", "two", "three", "four", "five", "six",
                                      "seven", "eight", "Main", "@" + (tmp_ / "missing.args")}));
  // The launch function gets the list's count and its null-ended array.
  EXPECT_EQ(call.argc, 12);
  EXPECT_EQ(call.argv.back(), std::nullopt);
  EXPECT_TRUE(call.argvFromList);

  // The launch state is switched to the expanded vector, null entry at index 12 included.
  EXPECT_EQ(::argc, 12);
  EXPECT_EQ(::argv[12], nullptr);
  // The vector that the expansion replaced is left as it was.
  ASSERT_NE(::argv, oldVector);
  for (std::size_t i = 0; i < before.size(); ++i) EXPECT_STREQ(oldVector[i], before[i].c_str());
  EXPECT_EQ(oldVector[before.size()], nullptr);

  std::vector<std::string> lines = logged(kLaunch);
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[1], "@ argument found");
  EXPECT_THAT(lines[2], ::testing::MatchesRegex("launching 0x[0-9a-f]+ 12"));
  // 3 + 12: "load library", "@ argument found", "launching ... 12", then one "arg" line for each
  // expanded entry.
  EXPECT_EQ(lines.size(), 3u + 12u);
}

TEST_F(EntryTest, OnlyEntryZeroBeginningWithAtStillExpands) {
  // Entry 0 is the only one starting with "@", yet the list path is taken: only "Main" is handed
  // over and entry 0 is kept as it is.
  Launcher launcher;
  launcher.javaBundlePath = runtime("full");
  setVector({"@prog", "Main"});
  launcher.launch();
  auto calls = readFakeJliCalls(record());
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].initArgProcessing.size(), 1u);
  ASSERT_EQ(calls[0].preprocessArg.size(), 1u);
  EXPECT_EQ(calls[0].preprocessArg[0].argument, "Main");
  EXPECT_EQ(calls[0].arguments(), (std::vector<std::string>{"@prog", "Main"}));
  EXPECT_TRUE(calls[0].argvFromList);
}

TEST_F(EntryTest, WithoutTheListFunctionsAtArgumentsPassUnexpanded) {
  test::writeFile(tmp_ / "more.args", "one\n");
  Launcher launcher;
  launcher.javaBundlePath = runtime("launch_only");
  setVector({"prog", "@" + (tmp_ / "more.args")});
  char** vector = ::argv;
  EXPECT_EQ(launcher.launch(), 0);
  auto calls = readFakeJliCalls(record());
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].argv, (CStringVector{"prog", "@" + (tmp_ / "more.args"), std::nullopt}));
  EXPECT_FALSE(calls[0].argvFromList);
  EXPECT_EQ(::argv, vector);
  std::vector<std::string> lines = logged(kLaunch);
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[1], "@ argument found");
  // The six list function addresses are logged, all 0x0 here. The launch then goes on with the
  // original vector.
  EXPECT_EQ(lines[2], "did not find all list functions 0x0 0x0 0x0 0x0 0x0 0x0");
  EXPECT_EQ(tabbingMode(), platform::PlistValue("manual"));
}

// "@" counts only as an entry's first character; "a@b" and "-D@x" leave the list functions unused.
TEST_F(EntryTest, WithoutAtArgumentsTheListFunctionsAreNotCalled) {
  Launcher launcher;
  launcher.javaBundlePath = runtime("full");
  setVector({"prog", "a@b", "-D@x"});
  launcher.launch();
  auto calls = readFakeJliCalls(record());
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_TRUE(calls[0].initArgProcessing.empty());
  EXPECT_FALSE(calls[0].argvFromList);
  EXPECT_EQ(calls[0].arguments(), (std::vector<std::string>{"prog", "a@b", "-D@x"}));
}

// ---- launcher_main

int reentryArgc;
// Set by recordingLaunch so the re-entry test can check what launcher_main passed.
char** reentryArgv;
std::vector<std::string> reentryStrings;

// Has the same fourteen parameters as the library's launch function and is installed as
// JLI_LaunchFxnPtr. It keeps argc and argv, records the other twelve as strings (pointer arguments
// only as present or null), and returns 77 so the caller's result can be traced.
int recordingLaunch(int argc, char** argv, int jargc, const char** jargv, int appclassc,
                    const char** appclassv, const char* fullversion, const char* dotversion,
                    const char* pname, const char* lname, jboolean javaargs, jboolean cpwildcard,
                    jboolean javaw, jint ergo) {
  reentryArgc = argc;
  reentryArgv = argv;
  reentryStrings = {std::to_string(jargc), jargv ? "jargv" : "null", std::to_string(appclassc),
                    appclassv ? "appclassv" : "null", fullversion, dotversion, pname, lname,
                    std::to_string(javaargs), std::to_string(cpwildcard), std::to_string(javaw),
                    std::to_string(ergo)};
  return 77;
}

// With the launch pointer already set, launcher_main calls it directly with its own argc and argv.
// The argument file is neither read nor deleted, no notice is shown, and argc in the launch state
// stays 0.
TEST_F(EntryTest, ReentryGoesStraightToTheLaunchFunction) {
  std::string file = tmp_ / "arguments";
  test::writeFile(file, "/jdk\nMain");
  JLI_LaunchFxnPtr = recordingLaunch;
  // A string literal is stored as the launch version; it must be passed unchanged as both
  // versions.
  launchJavaVersion = "11.0.2";
  std::string program = "again", invoke = "__kvn_invoke_other";
  char* arguments[] = {program.data(), invoke.data(), file.data(), nullptr};

  EXPECT_EQ(launcher_main(3, arguments), 77);

  EXPECT_EQ(reentryArgc, 3);
  EXPECT_EQ(reentryArgv, arguments);
  EXPECT_THAT(reentryStrings, ElementsAre("0", "null", "0", "null", "11.0.2", "11.0.2", "java",
                                          "java", "0", "0", "0", "0"));
  EXPECT_EQ(test::readFile(file), "/jdk\nMain");
  EXPECT_TRUE(notices_.empty());
  EXPECT_EQ(::argc, 0);
  EXPECT_THAT(logged(kLauncherMain), ElementsAre("launcher_main 3"));
}

// Runs launcher_main with the given arguments (argument 0 included).
int runMain(std::vector<std::string> arguments) {
  // arguments is taken by value, so data() gives writable buffers that live until launcher_main
  // returns. argc leaves out the trailing null.
  std::vector<char*> vector;
  for (std::string& argument : arguments) vector.push_back(argument.data());
  vector.push_back(nullptr);
  return launcher_main(static_cast<int>(arguments.size()), vector.data());
}

TEST_F(EntryTest, ReLaunchLoadsTheArgumentFileAndLaunches) {
  std::string file = tmp_ / "arguments";
  std::string java = runtime("full");
  test::writeFile(file, java + "\n-Dx=1\nMain");

  // Entries after the file name are not passed on; the launch vector is the program path plus the
  // file's lines after the first.
  EXPECT_EQ(runMain({"/apps/zun-client", "__kvn_invoke_other", file, "ignored", "also"}), 0);

  auto calls = readFakeJliCalls(record());
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].argv, (CStringVector{"/apps/zun-client", "-Dx=1", "Main", std::nullopt}));
  EXPECT_EQ(calls[0].fullversion, "1.7.0");
  EXPECT_FALSE(platform::fileExists(file));
  EXPECT_TRUE(notices_.empty());
  // The log shows argc 5 and the file path, and the file's lines appear in the load line, joined
  // by ", ".
  EXPECT_THAT(logged(kLauncherMain), ElementsAre("launcher_main 5", "invoke other " + file));
  EXPECT_THAT(logged(kLoadFromArgumentFile),
              ElementsAre("invoke other arguments (" + java + ", -Dx=1, Main)",
                          "java bundle (null) 0x0"));
}

// The marker for an image that the library re-executes in place: left for
// the launch function with LD_LIBRARY_PATH set, and never written again once
// that function has returned (the virtual machine may have threads reading
// the environment). A launcher entered again with it in place, same pid and
// LD_LIBRARY_PATH unchanged, is no re-executed image: it takes its own road
// and removes the marker, as it removes an inherited one.
TEST_F(EntryTest, TheReexecMarkerIsLeftForTheLaunchFunctionAndOutlastsIt) {
  // Clears LD_LIBRARY_PATH when the test leaves its scope, whether it ends normally or returns
  // early through a failed ASSERT.
  struct Restore {
    ~Restore() { unsetenv("LD_LIBRARY_PATH"); }
  } restore;
  setenv("LD_LIBRARY_PATH", "/other/lib/server", 1);
  // An inherited marker that the first round must replace.
  setenv("__KVN_REEXEC", "inherited", 1);
  std::string file = tmp_ / "arguments";
  std::string java = runtime("full");
  // The library by its real path (the runtime's is a link to the stand-in),
  // and the vector handed to the launch function.
  const std::string library = std::filesystem::canonical(java + "/lib/libjli.so");
  // One expected marker for each round.
  std::vector<std::string> markers;

  // The second round begins with the first round's marker still set, the same pid and the same
  // LD_LIBRARY_PATH, so it must take its own road and write a new marker.
  for (const char* entry : {"Main", "Again"}) {
    // A fresh launch state each time, as in a new image of this pid.
    JLI_LaunchFxnPtr = nullptr;
    launchJavaVersion = nullptr;
    test::writeFile(file, java + "\n" + entry);
    EXPECT_EQ(runMain({"/apps/zun-client", "__kvn_invoke_other", file}), 0);
    const char* const vector[] = {"/apps/zun-client", entry};
    // The expected marker is formatted from the pid, the count 2, the digest of the two-entry
    // vector, "1.7.0", the library's real path and the LD_LIBRARY_PATH value.
    markers.push_back(formatReexecMarker({static_cast<std::uint64_t>(getpid()), 2,
                                          argumentVectorDigest(2, vector), "1.7.0", library,
                                          "/other/lib/server"}));
    // Still in the environment, unchanged, after the launch function has returned.
    EXPECT_STREQ(std::getenv("__KVN_REEXEC"), markers.back().c_str());
  }

  auto calls = readFakeJliCalls(record());
  ASSERT_EQ(calls.size(), 2u);
  for (std::size_t i = 0; i < calls.size(); ++i)
    EXPECT_EQ(calls[i].environment["__KVN_REEXEC"], markers[i]);
  EXPECT_EQ(calls[1].argv, (CStringVector{"/apps/zun-client", "Again", std::nullopt}));
}

TEST_F(EntryTest, ReLaunchWithoutUsableFileShowsTheMinimumVersionDialog) {
  // A missing file, an empty file and a single line. Each is rejected: exit 1, the minimum-version
  // notice, and no file left behind.
  for (const std::optional<std::string>& content :
       {std::optional<std::string>(), std::optional<std::string>(""),
        std::optional<std::string>("/jdk")}) {
    notices_.clear();
    std::string file = tmp_ / "arguments";
    if (content) test::writeFile(file, *content);
    EXPECT_EQ(runMain({"prog", "__kvn_invoke_other", file}), 1);
    EXPECT_THAT(notices_,
                ElementsAre(Notice{"Sample", "Java 11 or later is needed to run Sample."}));
    EXPECT_FALSE(platform::fileExists(file));
  }
}

struct HandlerCase {
  const char* name;
  // A variant name for runtime(); nullptr leaves the runtime directory empty.
  const char* variant;  // nullptr: a runtime without any library
  const char* reason;
};

void PrintTo(const HandlerCase& c, std::ostream* out) { *out << c.name; }

class EntryHandlerTest : public EntryTest, public ::testing::WithParamInterface<HandlerCase> {};

TEST_P(EntryHandlerTest, EndsInInternalErrorDialog) {
  // For a variant, runtime() already made the directory, and makeDirectories on it again is
  // harmless; for nullptr it makes an empty runtime.
  std::string java = GetParam().variant ? runtime(GetParam().variant) : tmp_ / "runtime";
  test::makeDirectories(java);
  std::string file = tmp_ / "arguments";
  test::writeFile(file, java + "\nMain");

  // The raised launch error is caught at the top level and turned into exit status 1 and one
  // notice.
  EXPECT_EQ(runMain({"prog", "__kvn_invoke_other", file}), 1);

  EXPECT_THAT(notices_,
              ElementsAre(Notice{"Sample", std::string("Internal error: ") + GetParam().reason}));
  std::vector<std::string> lines = logged(kLauncherMain);
  ASSERT_EQ(lines.size(), 3u);
  // The always-on line: the exception, then its call stack as a list.
  EXPECT_THAT(lines[2], ::testing::StartsWith(std::string(GetParam().reason) + ": ("));
  EXPECT_THAT(lines[2], ::testing::EndsWith(")"));
  // The reason plus ": (" and ")" adds 4 characters, so a longer line shows the call stack list is
  // not empty.
  EXPECT_GT(lines[2].size(), std::string(GetParam().reason).size() + 4);
  EXPECT_EQ(tabbingMode(), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(
    Failures, EntryHandlerTest,
    ::testing::Values(HandlerCase{"NoLibrary", nullptr, "Could not load JRE."},
                      HandlerCase{"NoLaunchFunction", "no_launch",
                                  "Could not get function pointer for JLI_Launch."}),
    [](const auto& info) { return std::string(info.param.name); });

struct RoadCase {
  const char* name;
  // Each "FILE" entry is replaced with the path of the written argument file before the run.
  std::vector<std::string> arguments;  // "FILE" stands for the argument file
  // Whether the run must take the re-launch road.
  bool reLaunch;
};

void PrintTo(const RoadCase& c, std::ostream* out) { *out << c.name; }

class EntryRoadTest : public EntryTest, public ::testing::WithParamInterface<RoadCase> {};

TEST_P(EntryRoadTest, ExactMarkerAndFileSelectReLaunch) {
  std::string file = tmp_ / "arguments";
  // A valid argument file naming a "full" runtime. On the re-launch road it loads and launches; on
  // the normal road it is never opened.
  test::writeFile(file, runtime("full") + "\nMain");
  std::vector<std::string> arguments = GetParam().arguments;
  for (std::string& argument : arguments)
    if (argument == "FILE") argument = file;

  // The exit status is not checked here; the road is told apart by the file and the recorded
  // calls.
  runMain(arguments);

  // Only the re-launch reads (and deletes) the file and launches what it
  // names; the normal road finds no runtime for this application.
  EXPECT_EQ(platform::fileExists(file), !GetParam().reLaunch);
  EXPECT_EQ(readFakeJliCalls(record()).size(), GetParam().reLaunch ? 1u : 0u);
}

// The marker must be argument 1 exactly, lower case and with no trailing blank, and must be
// followed by the file. Entries after the file are allowed.
INSTANTIATE_TEST_SUITE_P(
    Roads, EntryRoadTest,
    ::testing::Values(
        RoadCase{"MarkerAndFile", {"prog", "__kvn_invoke_other", "FILE"}, true},
        RoadCase{"MarkerFileAndMore", {"prog", "__kvn_invoke_other", "FILE", "x", "y"}, true},
        RoadCase{"MarkerAlone", {"prog", "__kvn_invoke_other"}, false},
        RoadCase{"OtherCase", {"prog", "__KVN_INVOKE_OTHER", "FILE"}, false},
        RoadCase{"TrailingBlank", {"prog", "__kvn_invoke_other ", "FILE"}, false},
        RoadCase{"MarkerNotFirst", {"prog", "x", "__kvn_invoke_other", "FILE"}, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zun
