// The launch parameters and the virtual machine's argument vector, read from
// a real bundle, property list, options files and user defaults in a
// temporary directory.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "launcher.h"
#include "platform/exception.h"
#include "platform/platform.h"
#include "platform/plist.h"
#include "support/bundle_fixture.h"
#include "support/temp_dir.h"

namespace zun {
namespace {

using platform::PlistValue;
using test::TempDir;
using test::makeDirectories;
using test::writeFile;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using Dict = PlistValue::Dictionary;
using List = PlistValue::List;

// Runs Launcher::readJavaParameters and Launcher::load against a bundle, Info.plist, runtime,
// options files and global preferences written under a temporary directory. install builds a
// platform whose main bundle, system root, process arguments, Dock flag and log sink come from the
// test, and keeps it installed. read writes Info.plist, installs the platform and calls
// readJavaParameters on a launcher whose runtime fields are set by hand. The worked-example tests
// call load instead, which fills the global argc and argv. The fixture saves and restores the
// working directory, LANG and HOME, and resets argc and argv after each test.
constexpr const char* kOperation =
    "-[Launcher readJavaParameters:options:mainClass:args:firstThread:]";

// The debug log is decided once per process; every test here wants it on,
// captured by the platform's log sink below.
const bool debugLogOn = [] { return setenv("KOLVANE_LOG", "yes", 1) == 0; }();

std::string currentDirectory() { return std::filesystem::current_path().string(); }

class ParametersTest : public ::testing::Test {
 protected:
  // Saves the working directory, LANG and HOME before changing anything, with nullopt for an unset
  // variable so TearDown unsets it again. HOME then points at the temporary home, where the locale
  // tests write global preferences.
  void SetUp() override {
    ASSERT_TRUE(debugLogOn);
    savedDirectory_ = currentDirectory();
    if (const char* lang = std::getenv("LANG")) savedLang_ = lang;
    if (const char* home = std::getenv("HOME")) savedHome_ = home;
    makeDirectories(home);
    setenv("HOME", home.c_str(), 1);
    makeDirectories(bundle + "/Contents/MacOS");
  }

  // The platform is released first, and then the directory, LANG and HOME come back. argc and argv
  // are globals that load writes, and other tests expect them to start at zero and null.
  void TearDown() override {
    platform_.reset();
    std::filesystem::current_path(savedDirectory_);
    restore("LANG", savedLang_);
    restore("HOME", savedHome_);
    ::argc = 0;
    ::argv = nullptr;
  }

  static void restore(const char* name, const std::optional<std::string>& value) {
    if (value)
      setenv(name, value->c_str(), 1);
    else
      unsetenv(name);
  }

  void writeInfo(const Dict& info) {
    test::writePlist(bundle + "/Contents/Info.plist", PlistValue(info), test::PlistFormat::Binary);
  }

  // Command-line arguments after the program path.
  void install(std::vector<std::string> arguments, bool hasDock) {
    // The program path goes first, so readJavaParameters sees the test's arguments after it, as it
    // would after an executable path.
    arguments.insert(arguments.begin(), program);
    platform::Platform p;
    p.mainBundlePath = bundle;
    p.systemRoot = root;
    p.processArguments = std::move(arguments);
    p.hasDock = hasDock;
    p.systemLog = [this](const std::string& line) { log.push_back(line); };
    p.notice = [](const std::optional<std::string>&, const std::string&) {};
    // emplace destroys any platform from an earlier call before installing the new one, so a test
    // may call read or install more than once.
    platform_.emplace(std::move(p));
  }

  // readJavaParameters with a runtime as the search would have recorded it.
  Launcher::JavaParameters read(const Dict& info, std::vector<std::string> arguments = {},
                                bool hasDock = false,
                                std::optional<std::string> version = "17.0.2",
                                std::int32_t major = 17) {
    // Each call rewrites Info.plist, replaces the platform and uses a fresh launcher. Calls in a
    // loop therefore share only files, environment variables and the working directory.
    writeInfo(info);
    install(std::move(arguments), hasDock);
    Launcher launcher;
    // Setting these fields directly skips the runtime search. A nullopt version with major -1 is
    // how the version cases give a runtime with no recorded version.
    launcher.javaBundlePath = runtime;
    launcher.javaVersion = std::move(version);
    launcher.javaMajorVersion = major;
    return launcher.readJavaParameters();
  }

  // The runtime of the worked example, found by the standard search.
  void installRuntime(const std::string& version) {
    // The runtime's Info.plist gives its version under JavaVM/JVMVersion. It sits under the
    // Library path below root, which install passes as the system root, and that is where load is
    // expected to find it.
    Dict info{{"CFBundleIdentifier", "com.example.jdk"},
              {"JavaVM", Dict{{"JVMVersion", version}}}};
    makeDirectories(runtime + "/Contents");
    test::writePlist(runtime + "/Contents/Info.plist", PlistValue(info), test::PlistFormat::Binary);
  }

  std::vector<std::string> vector() const {
    std::vector<std::string> entries;
    // Reads argc entries from the global argv that load fills, for use with the matchers.
    for (int i = 0; i < ::argc; ++i) entries.emplace_back(::argv[i]);
    return entries;
  }

  // Matches a substring of any captured log line.
  bool logged(const std::string& text) const {
    for (const std::string& line : log)
      if (line.find(text) != std::string::npos) return true;
    return false;
  }

  TempDir tmp;
  // All paths lie inside tmp and are initialised in declaration order after it. The runtime under
  // Library/Java/JavaVirtualMachines is therefore inside the system root.
  const std::string root = tmp.path();
  const std::string home = tmp / "home";
  const std::string bundle = tmp / "Applications/Sample.app";
  const std::string program = bundle + "/Contents/MacOS/zun-client";
  const std::string runtime = tmp / "Library/Java/JavaVirtualMachines/jdk-17.jdk";
  std::vector<std::string> log;

 private:
  // Private so that tests go through install. TearDown resets it before anything else is restored.
  std::optional<platform::ScopedPlatform> platform_;
  std::string savedDirectory_;
  std::optional<std::string> savedLang_, savedHome_;
};

// load builds 12 entries: the program, the options in their fixed order, the main class, and then
// the arguments. The leading -psn argument is dropped. -J-Dtrace=on becomes -Dtrace=on, placed
// after the own-bundle-path option and before -Dkvn.jreBundle, which only load adds.
TEST_F(ParametersTest, WorkedExampleGivesTheTwelveEntriesWithTheDock) {
  writeInfo(test::workedExampleInfo());
  installRuntime("17.0.2");
  install({"-psn_0_1234", "-J-Dtrace=on", "report.txt"}, /*hasDock=*/true);

  Launcher launcher;
  Launcher& result = launcher.load(program.c_str());

  EXPECT_EQ(&result, &launcher);
  ASSERT_EQ(::argc, 12);
  // argv ends with a null pointer after its 12 entries.
  EXPECT_EQ(::argv[12], nullptr);
  EXPECT_THAT(vector(), ElementsAre(program, "-Xmx512m", "-XX:+UseG1GC",
                                    "-Djava.class.path=" + bundle + "/Contents/Java/app.jar",
                                    "-Xdock:icon=" + bundle + "/Contents/Resources/app.icns",
                                    "-Xdock:name=Sample", "-Dkvn.ownBundlePath=" + bundle,
                                    "-Dtrace=on", "-Dkvn.jreBundle=" + runtime, "sample.Main",
                                    "--open", "report.txt"));
  EXPECT_TRUE(logged(std::string(kOperation) +
                     " [Line ")) << "the reading writes its debug lines under its own name";
  // The version-specific debug line is matched exactly, including the runtime version, the chosen
  // key and the options in parentheses.
  EXPECT_TRUE(logged("using version specific options 17.0.2 11-21 (-XX:+UseG1GC) 17 11 21"));
  EXPECT_TRUE(logged("cl arg: -J-Dtrace=on "));
  // The dropped -psn argument is never logged as a command-line argument.
  EXPECT_FALSE(logged("cl arg: -psn_0_1234"));
}

// Without a Dock, both -Xdock options drop out and the rest is unchanged, giving 10 entries.
TEST_F(ParametersTest, WorkedExampleWithoutADockLeavesOutBothDockOptions) {
  writeInfo(test::workedExampleInfo());
  installRuntime("17.0.2");
  install({"-psn_0_1234", "-J-Dtrace=on", "report.txt"}, /*hasDock=*/false);

  Launcher launcher;
  launcher.load(program.c_str());

  ASSERT_EQ(::argc, 10);
  EXPECT_EQ(::argv[10], nullptr);
  EXPECT_THAT(vector(), ElementsAre(program, "-Xmx512m", "-XX:+UseG1GC",
                                    "-Djava.class.path=" + bundle + "/Contents/Java/app.jar",
                                    "-Dkvn.ownBundlePath=" + bundle, "-Dtrace=on",
                                    "-Dkvn.jreBundle=" + runtime, "sample.Main", "--open",
                                    "report.txt"));
}

// The real platform returned by current() reports no Dock.
TEST_F(ParametersTest, RealPlatformHasNoDock) {
  EXPECT_FALSE(platform::current().hasDock);
}

// With an empty SearchSequence no runtime is found, and load returns the launcher without reading
// parameters. argc and argv stay empty, LANG is not filled from the de_CH default, and the process
// does not move to WorkingDirectory.
TEST_F(ParametersTest, NoRuntimeReadsNothingAndLeavesTheStateAlone) {
  Dict info = test::workedExampleInfo();
  info["JavaVM"] = Dict{{"MainClass", "sample.Main"},
                        {"WorkingDirectory", "$APP_PACKAGE/Contents"},
                        {"SearchSequence", List{}}};
  writeInfo(info);
  makeDirectories(home + "/Library/Preferences");
  test::writePlist(home + "/Library/Preferences/.GlobalPreferences.plist",
                   PlistValue(Dict{{"AppleLocale", "de_CH"}}), test::PlistFormat::Binary);
  unsetenv("LANG");
  install({"report.txt"}, false);
  const std::string before = currentDirectory();

  Launcher launcher;
  EXPECT_EQ(&launcher.load(program.c_str()), &launcher);

  EXPECT_EQ(::argc, 0);
  EXPECT_EQ(::argv, nullptr);
  EXPECT_EQ(std::getenv("LANG"), nullptr);
  EXPECT_EQ(currentDirectory(), before);
  EXPECT_FALSE(logged("cl arg:"));
}

// A JavaVM dictionary without MainClass and an Info.plist without any JavaVM both raise
// NSInvalidArgumentException with the same reason, before argc and argv are touched.
TEST_F(ParametersTest, MissingMainClassRaisesBeforeTheVectorIsTouched) {
  for (const Dict& javaVM : {Dict{{"ClassPath", "a.jar"}}, Dict{}}) {
    Dict info{{"CFBundleName", "Sample"}};
    if (!javaVM.empty()) info["JavaVM"] = javaVM;
    writeInfo(info);
    installRuntime("17.0.2");
    install({}, false);
    Launcher launcher;
    try {
      launcher.load(program.c_str());
      ADD_FAILURE() << "load went on without a main class";
    } catch (const platform::Exception& e) {
      EXPECT_EQ(e.name(), "NSInvalidArgumentException");
      EXPECT_EQ(e.reason(), "MainClass missing from the JavaVM dictionary");
    }
    EXPECT_EQ(::argc, 0);
    EXPECT_EQ(::argv, nullptr);
  }
}

// A bundle path of "/a" is too short to form the options file name beside the bundle, so
// readJavaParameters raises NSRangeException. A local ScopedPlatform stands in for install here.
TEST_F(ParametersTest, BundlePathTooShortForTheOptionsFileRaises) {
  writeInfo({});
  platform::Platform p;
  p.mainBundlePath = "/a";
  p.processArguments = std::vector<std::string>{"/a/zun-client"};
  p.systemLog = [](const std::string&) {};
  platform::ScopedPlatform scoped(std::move(p));
  Launcher launcher;
  try {
    launcher.readJavaParameters();
    ADD_FAILURE() << "no options file can be named after \"/a\"";
  } catch (const platform::Exception& e) {
    EXPECT_EQ(e.name(), "NSRangeException");
  }
}

// LANG is filled only when it is unset, taking AppleLocale and adding ".UTF-8", so de_CH becomes
// de_CH.UTF-8. An empty LANG counts as set and is kept. With no AppleLocale, an unset LANG stays
// unset.
TEST_F(ParametersTest, LangComesFromAppleLocaleOnlyWhenUnset) {
  struct Case {
    std::optional<std::string> lang;        // before; none: unset
    std::optional<std::string> appleLocale;  // none: no such default
    std::optional<std::string> expected;     // after; none: unset
  } cases[] = {
      {std::nullopt, "de_CH", "de_CH.UTF-8"},
      {"", "de_CH", ""},
      {"fr_FR.UTF-8", "de_CH", "fr_FR.UTF-8"},
      {std::nullopt, std::nullopt, std::nullopt},
  };
  const std::string globals = home + "/Library/Preferences/.GlobalPreferences.plist";
  for (const Case& c : cases) {
    // The preferences file is removed each round, so a case without AppleLocale does not see the
    // file from the case before it.
    std::filesystem::remove(globals);
    if (c.appleLocale) {
      makeDirectories(home + "/Library/Preferences");
      test::writePlist(globals, PlistValue(Dict{{"AppleLocale", *c.appleLocale}}),
                       test::PlistFormat::Binary);
    }
    restore("LANG", c.lang);
    read({{"JavaVM", Dict{{"MainClass", "m"}}}});
    const char* lang = std::getenv("LANG");
    EXPECT_EQ(lang ? std::optional<std::string>(lang) : std::nullopt, c.expected)
        << "LANG before: " << c.lang.value_or("(unset)")
        << ", AppleLocale: " << c.appleLocale.value_or("(none)");
  }
}

// Each case starts from root. With no WorkingDirectory the process moves to the bundle itself. An
// existing absolute path and $APP_PACKAGE/Contents are taken as given.
TEST_F(ParametersTest, WorkingDirectoryForms) {
  makeDirectories(bundle + "/Contents");
  const std::string elsewhere = tmp / "elsewhere";
  makeDirectories(elsewhere);
  setenv("ZUN_TEST_DIR", elsewhere.c_str(), 1);
  struct Case {
    std::optional<std::string> workingDirectory;
    std::string expected;
  } cases[] = {
      {std::nullopt, bundle},
      {"$APP_PACKAGE/Contents", bundle + "/Contents"},
      {elsewhere, elsewhere},
      // Only $APP_PACKAGE is replaced here: the literal directory does not
      // exist, and the process stays where it was.
      {"${ZUN_TEST_DIR}", root},
      {"$APP_PACKAGE/missing", root},
  };
  for (const Case& c : cases) {
    // read changes the current directory, so it is reset before each case.
    std::filesystem::current_path(root);
    Dict javaVM{{"MainClass", "m"}};
    if (c.workingDirectory) javaVM["WorkingDirectory"] = *c.workingDirectory;
    read({{"JavaVM", javaVM}});
    EXPECT_EQ(currentDirectory(), c.expected) << c.workingDirectory.value_or("(absent)");
  }
}

TEST_F(ParametersTest, RelativePathsAreReadFromTheNewWorkingDirectory) {
  writeFile(bundle + "/Contents/Java/lib/one.jar", "");
  writeFile(bundle + "/Contents/Java/extra.vmoptions", "-Dsample.extra=1\n");
  auto parameters = read({{"JavaVM", Dict{{"MainClass", "m"},
                                          {"WorkingDirectory", "$APP_PACKAGE/Contents/Java"},
                                          {"ClassPath", "lib/*"},
                                          {"OptionsFile", "extra.vmoptions"}}}});
  EXPECT_THAT(parameters.options,
              ElementsAre("-Dsample.extra=1", "-Djava.class.path=lib/one.jar",
                          "-Dkvn.ownBundlePath=" + bundle));
}

// Fixes the option order: VMOptionArray, the matching version-specific options, the file beside
// the bundle, OptionsFile, -splash, the class path with the beside file's /a addition, -p and the
// module path, the two Dock options, the own bundle path, and last the -J passthrough. Arguments
// are ArgumentArray followed by the command line.
TEST_F(ParametersTest, OptionsComeInTheirFixedOrder) {
  writeFile(tmp / "Applications/Sample.vmoptions", "-Dsample.beside=1\n-classpath/a beside.jar\n");
  writeFile(tmp / "named.vmoptions", "-Dsample.named=1\n");
  Dict info{{"CFBundleName", "Sample"},
            {"CFBundleIconFile", "app.icns"},
            {"kvn.allowPassthrough", "YES"},
            {"JavaVM", Dict{{"MainClass", "sample.Main"},
                            {"ClassPath", "$APP_PACKAGE/app.jar"},
                            {"VMOptionArray", List{"-Dsample.array=1"}},
                            {"VersionSpecificVMOptions", List{"17-17", List{"-Dsample.v17=1"}}},
                            {"OptionsFile", tmp / "named.vmoptions"},
                            {"SplashFile", "$APP_PACKAGE/splash.png"},
                            {"ModulePath", "$APP_PACKAGE/mods"},
                            {"ArgumentArray", List{"--first"}}}}};
  auto parameters = read(info, {"-J-Dsample.cl=1", "last"}, /*hasDock=*/true);
  EXPECT_THAT(parameters.options,
              ElementsAre("-Dsample.array=1", "-Dsample.v17=1", "-Dsample.beside=1",
                          "-Dsample.named=1", "-splash:" + bundle + "/splash.png",
                          "-Djava.class.path=" + bundle + "/app.jar:beside.jar", "-p",
                          bundle + "/mods", "-Xdock:icon=" + bundle + "/Contents/Resources/app.icns",
                          "-Xdock:name=Sample", "-Dkvn.ownBundlePath=" + bundle,
                          "-Dsample.cl=1"));
  EXPECT_EQ(parameters.mainClass, "sample.Main");
  EXPECT_THAT(parameters.args, ElementsAre("--first", "last"));
}

// Each case: the VersionSpecificVMOptions list, the runtime's recorded
// version (none: taken without a version test), and the options it adds.
struct VersionCase {
  const char* name;
  List versionSpecific;
  std::optional<std::string> version;
  std::int32_t major;
  std::vector<std::string> expected;
};

// gtest uses this to print a failing case as its key list and version.
void PrintTo(const VersionCase& c, std::ostream* out) {
  *out << PlistValue(c.versionSpecific).description() << " with version "
       << c.version.value_or("(none)");
}

class VersionSpecificTest : public ParametersTest,
                            public ::testing::WithParamInterface<VersionCase> {};

// Every expected list ends with the own-bundle-path option, which follows the version-specific
// options in each of these cases.
TEST_P(VersionSpecificTest, FirstMatchApplies) {
  const VersionCase& c = GetParam();
  auto parameters = read({{"JavaVM", Dict{{"MainClass", "m"},
                                          {"VersionSpecificVMOptions", c.versionSpecific}}}},
                         {}, false, c.version, c.major);
  std::vector<std::string> expected = c.expected;
  expected.push_back("-Dkvn.ownBundlePath=" + bundle);
  EXPECT_THAT(parameters.options, ElementsAreArray(expected));
}

// Builds the alternating layout that VersionSpecificVMOptions uses: a key, then its options as a
// list. For example, pairs({{"11-17", "-A"}}) gives "11-17" followed by a list holding "-A".
List pairs(std::initializer_list<std::pair<const char*, const char*>> keyAndOption) {
  List list;
  for (const auto& [key, option] : keyAndOption) {
    list.emplace_back(key);
    list.emplace_back(List{option});
  }
  return list;
}

// A key starting with '*' is a pattern, and the rest of it must match the whole recorded version.
// In it, '*' matches any run, even empty, '?' matches one character, and other characters are
// literal, so "**" matches any version and a lone "*" only an empty one. Other keys must be two
// numbers joined by one '-', with leading blanks and signs skipped and a missing number read as 0.
// Such a key matches when the major is within both bounds. The first match wins, and a key with no
// list after it is ignored.
INSTANTIATE_TEST_SUITE_P(
    Keys, VersionSpecificTest,
    ::testing::Values(
        VersionCase{"RangeIncludesBothBounds", pairs({{"11-17", "-A"}}), "17.0.2", 17, {"-A"}},
        VersionCase{"RangeAboveTheMajor", pairs({{"11-17", "-A"}}), "18.0.1", 18, {}},
        VersionCase{"RangeLowBound", pairs({{"11-17", "-A"}}), "11.0.2", 11, {"-A"}},
        VersionCase{"OnlyTheFirstMatchApplies", pairs({{"**", "-A"}, {"17-17", "-B"}}),
                    "17.0.2", 17, {"-A"}},
        VersionCase{"FifthEntryWithoutPartnerIgnored",
                    List{"1-2", List{"-A"}, "3-4", List{"-B"}, "**"}, "17.0.2", 17, {}},
        VersionCase{"MalformedSingleNumberSkipped", pairs({{"11", "-A"}, {"11-17", "-B"}}),
                    "11.0.2", 11, {"-B"}},
        VersionCase{"MalformedThreeParts", pairs({{"1-2-3", "-A"}, {"**", "-B"}}), "2.0", 2,
                    {"-B"}},
        VersionCase{"NothingAfterTheDashReadsAsZero", pairs({{"8-", "-A"}}), "1.8.0_292", 8,
                    {}},
        VersionCase{"NothingBeforeTheDashReadsAsZero", pairs({{"-9", "-A"}}), "1.8.0_292", 8,
                    {"-A"}},
        VersionCase{"IntValueSkipsBlanksAndSigns", pairs({{" +11 - 17x", "-A"}}), "17", 17,
                    {"-A"}},
        VersionCase{"IntValueClampsHugeBounds", pairs({{"99999999999-99999999999", "-A"}}),
                    "17", 17, {}},
        VersionCase{"TwoAsterisksMatchAnyRecordedVersion", pairs({{"**", "-A"}}), "9", 9,
                    {"-A"}},
        VersionCase{"NoRecordedVersionMatchesNothing",
                    pairs({{"**", "-A"}, {"0-100", "-B"}, {"*", "-C"}}), std::nullopt, -1, {}},
        VersionCase{"PatternMatchesTheWholeText", pairs({{"*17", "-A"}, {"*17.0.?", "-B"}}),
                    "17.0.2", 17, {"-B"}},
        VersionCase{"QuestionMarkIsExactlyOneCharacter", pairs({{"*17.0.?", "-A"}}), "17.0.12",
                    17, {}},
        VersionCase{"QuestionMarkIsOneCharacterNotOneByte", pairs({{"*17-?", "-A"}}), "17-\xC3\xA9",
                    17, {"-A"}},
        VersionCase{"PatternIsCaseSensitive", pairs({{"*1.8.0-EA", "-A"}}), "1.8.0-ea", 8, {}},
        VersionCase{"AsteriskMatchesAnyRunEvenEmpty", pairs({{"*1*8*", "-A"}}), "1.8", 8,
                    {"-A"}},
        VersionCase{"LoneAsteriskMatchesOnlyTheEmptyText", pairs({{"*", "-A"}}), "17", 17, {}},
        VersionCase{"OtherCharactersStandForThemselves", pairs({{"*17.0[.]2", "-A"}}), "17.0.2",
                    17, {}},
        VersionCase{"BacktrackingPattern", pairs({{"*a*a*a*a*a*a*a*b", "-A"}}),
                    std::string(200, 'a'), 17, {}}),
    [](const ::testing::TestParamInfo<VersionCase>& info) { return info.param.name; });

// A malformed key logs an ERROR line naming it. The chosen key logs the version, the key and its
// options joined by ", " in parentheses.
TEST_F(ParametersTest, VersionSpecificDebugLines) {
  read({{"JavaVM",
         Dict{{"MainClass", "m"},
              {"VersionSpecificVMOptions",
               List{"11", List{"-A"}, "*17.*", List{"-B", "-C"}}}}}});
  EXPECT_TRUE(logged(std::string(kOperation) + " [Line "));
  EXPECT_TRUE(logged("ERROR in version specific options 11"));
  EXPECT_TRUE(logged("using version specific options 17.0.2 *17.* (-B, -C)"));
}

// Options chosen by version may be include lines. The included file, found beside the bundle, adds
// its option, and its -classpath/p puts first.jar ahead of ClassPath.
TEST_F(ParametersTest, VersionSpecificOptionsMayIncludeAFileAndSetTheClassPath) {
  writeFile(tmp / "Applications/v17.vmoptions", "-Dsample.file=1\n-classpath/p first.jar\n");
  auto parameters = read(
      {{"JavaVM", Dict{{"MainClass", "m"},
                       {"ClassPath", "app.jar"},
                       {"VersionSpecificVMOptions",
                        List{"17-17", List{"-include-options v17.vmoptions"}}}}}});
  EXPECT_THAT(parameters.options,
              ElementsAre("-Dsample.file=1", "-Djava.class.path=first.jar:app.jar",
                          "-Dkvn.ownBundlePath=" + bundle));
}

// None of these module paths, nor an unset-variable or empty ClassPath, adds -p or
// -Djava.class.path. Only the own-bundle-path option remains.
TEST_F(ParametersTest, EmptyPathsAddNoOptions) {
  setenv("ZUN_TEST_EMPTY", "", 1);
  unsetenv("ZUN_TEST_UNSET");
  for (const char* modulePath : {"", "$ZUN_TEST_UNSET", "$ZUN_TEST_EMPTY"}) {
    auto parameters = read({{"JavaVM", Dict{{"MainClass", "m"},
                                            {"ClassPath", "$ZUN_TEST_UNSET"},
                                            {"ModulePath", modulePath}}}});
    EXPECT_THAT(parameters.options, ElementsAre("-Dkvn.ownBundlePath=" + bundle))
        << "module path " << modulePath;
  }
  auto parameters = read({{"JavaVM", Dict{{"MainClass", "m"}, {"ClassPath", ""}}}});
  EXPECT_THAT(parameters.options, ElementsAre("-Dkvn.ownBundlePath=" + bundle));
}

// ModulePath gets environment variables, launcher variables and $APP_PACKAGE replaced, and its
// value follows "-p" as a separate entry.
TEST_F(ParametersTest, ModulePathGetsItsVariablesReplaced) {
  setenv("ZUN_TEST_MODS", "/opt/mods", 1);
  auto parameters = read({{"JavaVM", Dict{{"MainClass", "m"},
                                          {"ModulePath",
                                           "${ZUN_TEST_MODS}${launcher:sys.pathlistSeparator}"
                                           "$APP_PACKAGE/mods"}}}});
  EXPECT_THAT(parameters.options, ElementsAre("-p", "/opt/mods:" + bundle + "/mods",
                                              "-Dkvn.ownBundlePath=" + bundle));
}

// An empty SplashFile still gives "-splash:" with nothing after it. SplashFile and ClassPath
// replace $APP_PACKAGE but keep ${...} and '~' as written.
TEST_F(ParametersTest, SplashFileAndClassPathGetOnlyTheBundlePath) {
  auto empty = read({{"JavaVM", Dict{{"MainClass", "m"}, {"SplashFile", ""}}}});
  EXPECT_THAT(empty.options, ElementsAre("-splash:", "-Dkvn.ownBundlePath=" + bundle));
  setenv("ZUN_TEST_DIR", "/x", 1);
  const std::string classPath = "$APP_PACKAGE/${ZUN_TEST_DIR}/a.jar:~/b.jar";
  auto replaced = read({{"JavaVM", Dict{{"MainClass", "m"},
                                        {"SplashFile", "$APP_PACKAGE/${ZUN_TEST_DIR}"},
                                        {"ClassPath", classPath}}}});
  EXPECT_THAT(replaced.options,
              ElementsAre("-splash:" + bundle + "/${ZUN_TEST_DIR}",
                          "-Djava.class.path=" + bundle + "/${ZUN_TEST_DIR}/a.jar:~/b.jar",
                          "-Dkvn.ownBundlePath=" + bundle));
}

// Dock options appear only with a Dock. The icon option also needs CFBundleIconFile, so with an
// icon but no Dock neither option appears.
TEST_F(ParametersTest, DockOptionsWithoutIconOrName) {
  auto noIcon = read({{"CFBundleName", "Sample"}, {"JavaVM", Dict{{"MainClass", "m"}}}}, {}, true);
  EXPECT_THAT(noIcon.options,
              ElementsAre("-Xdock:name=Sample", "-Dkvn.ownBundlePath=" + bundle));
  // Without a name the Dock shows the bundle's own name, as the desktop does.
  auto noName = read({{"JavaVM", Dict{{"MainClass", "m"}}}}, {}, true);
  EXPECT_THAT(noName.options,
              ElementsAre("-Xdock:name=Sample", "-Dkvn.ownBundlePath=" + bundle));
  auto neither = read({{"CFBundleIconFile", "app.icns"}, {"JavaVM", Dict{{"MainClass", "m"}}}},
                      {}, false);
  EXPECT_THAT(neither.options, ElementsAre("-Dkvn.ownBundlePath=" + bundle));
}

// Only a -psn argument in first place is dropped. Later in the list it is an ordinary argument and
// is logged as one.
TEST_F(ParametersTest, ProcessSerialNumberIsDroppedOnlyAsTheFirstArgument) {
  Dict info{{"JavaVM", Dict{{"MainClass", "m"}}}};
  EXPECT_THAT(read(info, {"-psn_0_1234", "a"}).args, ElementsAre("a"));
  EXPECT_THAT(read(info, {"a", "-psn_0_1234"}).args, ElementsAre("a", "-psn_0_1234"));
  EXPECT_TRUE(logged("cl arg: -psn_0_1234 "));
}

// With passthrough given as true, "yes" or 1, each argument starting with "-J" becomes an option
// without those two characters, so "-J" alone gives an empty option; "x-J" and a bare "-Xmx1g"
// stay arguments. These options come after the own-bundle-path option. With false, "no" or no key
// at all, all four stay arguments.
TEST_F(ParametersTest, PassthroughTurnsDashJArgumentsIntoOptions) {
  const std::vector<std::string> arguments{"-J-Xmx1g", "-J", "-Xmx1g", "x-J"};
  for (PlistValue on : {PlistValue(true), PlistValue("yes"), PlistValue(1)}) {
    auto parameters = read({{"kvn.allowPassthrough", on}, {"JavaVM", Dict{{"MainClass", "m"}}}},
                           arguments);
    EXPECT_THAT(parameters.options, ElementsAre("-Dkvn.ownBundlePath=" + bundle, "-Xmx1g", ""))
        << on.description();
    EXPECT_THAT(parameters.args, ElementsAre("-Xmx1g", "x-J")) << on.description();
  }
  for (std::optional<PlistValue> off : {std::optional<PlistValue>(false),
                                        std::optional<PlistValue>("no"),
                                        std::optional<PlistValue>()}) {
    Dict info{{"JavaVM", Dict{{"MainClass", "m"}}}};
    if (off) info["kvn.allowPassthrough"] = *off;
    auto parameters = read(info, arguments);
    EXPECT_THAT(parameters.options, ElementsAre("-Dkvn.ownBundlePath=" + bundle));
    EXPECT_THAT(parameters.args, ElementsAreArray(arguments));
  }
}

// ArgumentArray entries get $APP_PACKAGE and variables replaced and come first. Command-line
// arguments follow exactly as typed.
TEST_F(ParametersTest, CommandLineIsLiteralWhileArgumentArrayIsReplaced) {
  setenv("ZUN_TEST_NAME", "value", 1);
  auto parameters =
      read({{"JavaVM", Dict{{"MainClass", "m"},
                            {"ArgumentArray", List{"$APP_PACKAGE/doc", "${ZUN_TEST_NAME}", ""}}}}},
           {"$APP_PACKAGE/doc", "${ZUN_TEST_NAME}"});
  EXPECT_THAT(parameters.args, ElementsAre(bundle + "/doc", "value", "", "$APP_PACKAGE/doc",
                                           "${ZUN_TEST_NAME}"));
}

// The three extra entries are the program path, the -Dkvn.jreBundle option that load adds, and the
// main class. argc is 12, and the empty argument is second to last because b follows it.
TEST_F(ParametersTest, VectorCountsOptionsArgumentsAndThree) {
  writeInfo(test::workedExampleInfo());
  installRuntime("17.0.2");
  install({"-J", "a", "", "b"}, false);
  Launcher launcher;
  launcher.load(program.c_str());
  // Options: -Xmx512m, -XX:+UseG1GC, class path, own bundle path, "" from -J.
  // Arguments: --open, a, "", b.
  ASSERT_EQ(::argc, 5 + 4 + 3);
  EXPECT_EQ(::argv[::argc], nullptr);
  EXPECT_EQ(std::string(::argv[0]), program);
  EXPECT_EQ(std::string(::argv[::argc - 2]), "");
}

// Each wrongly typed Info.plist value raises platform::Exception: a number as MainClass, a JavaVM
// that is not a dictionary, an ArgumentArray that is a string or holds a number, a list as
// ClassPath, a boolean as WorkingDirectory, a number as a version key or a string as
// VersionSpecificVMOptions, and a list as kvn.allowPassthrough.
TEST_F(ParametersTest, MistypedValuesRaiseTheLaunchersException) {
  const Dict cases[] = {
      {{"JavaVM", Dict{{"MainClass", 7}}}},
      {{"JavaVM", "not a dictionary"}},
      {{"JavaVM", Dict{{"MainClass", "m"}, {"ArgumentArray", "--open"}}}},
      {{"JavaVM", Dict{{"MainClass", "m"}, {"ArgumentArray", List{1}}}}},
      {{"JavaVM", Dict{{"MainClass", "m"}, {"ClassPath", List{}}}}},
      {{"JavaVM", Dict{{"MainClass", "m"}, {"WorkingDirectory", true}}}},
      {{"JavaVM", Dict{{"MainClass", "m"}, {"VersionSpecificVMOptions", List{1, List{}}}}}},
      {{"JavaVM", Dict{{"MainClass", "m"}, {"VersionSpecificVMOptions", "11-17"}}}},
      {{"kvn.allowPassthrough", List{}}, {"JavaVM", Dict{{"MainClass", "m"}}}},
  };
  for (const Dict& info : cases) {
    EXPECT_THROW(read(info), platform::Exception) << PlistValue(info).description();
  }
}

// CFBundleName and CFBundleIconFile are taken without a type check. The number 5 becomes the name
// "5", and an icon name with a directory and no extension is appended to Contents/Resources
// unchanged.
TEST_F(ParametersTest, BundleNameAndIconAreUsedAsTheyAre) {
  auto parameters = read({{"CFBundleName", 5}, {"CFBundleIconFile", "icons/app"},
                          {"JavaVM", Dict{{"MainClass", "m"}}}},
                         {}, true);
  EXPECT_THAT(parameters.options,
              ElementsAre("-Xdock:icon=" + bundle + "/Contents/Resources/icons/app",
                          "-Xdock:name=5", "-Dkvn.ownBundlePath=" + bundle));
}

}  // namespace
}  // namespace zun
