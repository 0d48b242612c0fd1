// The built zun-client, run as a process from a sample application bundle,
// re-launched through argument files into the stand-in launcher library: its
// exit status, the exported main that the library enters again, the dialogs
// and the always-on line on the real standard error, and the user default.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/plist.h"
#include "reexec_marker.h"
#include "support/bundle_fixture.h"
#include "support/fake_jli_recording.h"
#include "support/run_process.h"
#include "support/runtime_fixtures.h"
#include "support/temp_dir.h"

namespace zun::test {
namespace {

using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// What the launcher leaves in the environment for an image of itself that the
// runtime's library re-executes.
constexpr const char* kReexecMarker = "__KVN_REEXEC";

constexpr const char* kNoRuntimeNotice =
    "zun-client notice: Sample\nJava 11 or later is needed to run Sample.\n";

// The message of a system log line
// "YYYY-MM-DD HH:MM:SS.mmm zun-client[<pid>] <message>", or none.
std::optional<std::string> systemLogMessage(const std::string& line) {
  const std::string shape = "dddd-dd-dd dd:dd:dd.ddd zun-client[";
  if (line.size() < shape.size()) return std::nullopt;
  for (std::size_t i = 0; i < shape.size(); ++i) {
    bool digit = std::isdigit(static_cast<unsigned char>(line[i]));
    if (shape[i] == 'd' ? !digit : line[i] != shape[i]) return std::nullopt;
  }
  std::size_t close = line.find("] ", shape.size());
  if (close == std::string::npos || close == shape.size()) return std::nullopt;
  for (std::size_t i = shape.size(); i < close; ++i)
    if (!std::isdigit(static_cast<unsigned char>(line[i]))) return std::nullopt;
  return line.substr(close + 2);
}

// A launcher log message "<operation> [Line <n>] <text>" as
// "<operation>: <text>", or none.
std::optional<std::string> withoutLineNumber(const std::string& message) {
  std::size_t open = message.find(" [Line ");
  if (open == std::string::npos) return std::nullopt;
  std::size_t digits = open + 7, close = message.find("] ", digits);
  if (close == std::string::npos || close == digits) return std::nullopt;
  for (std::size_t i = digits; i < close; ++i)
    if (!std::isdigit(static_cast<unsigned char>(message[i]))) return std::nullopt;
  return message.substr(0, open) + ": " + message.substr(close + 2);
}

class EntryProcessTest : public ::testing::Test {
 protected:
  EntryProcessTest() {
    // A copy, not a link: the program finds its bundle from its real path.
    makeDirectories(tmp_ / "App.app/Contents/MacOS");
    std::filesystem::copy_file(ZUN_CLIENT_PATH, program());
    writeFile(tmp_ / "App.app/Contents/Info.plist", kSampleInfoPlist);
    writeFile(tmp_ / "App.app/Contents/Resources/en.lproj/Localizable.strings", kSampleStrings);
    makeDirectories(tmp_ / "home");
    environment_ = {{"HOME", tmp_ / "home"},
                    {"LANG", "en_US.UTF-8"},
                    {"LC_ALL", std::nullopt},
                    {"LC_MESSAGES", std::nullopt},
                    {"KOLVANE_LOG", std::nullopt},
                    {"FAKE_JLI_RECORD", record()},
                    {"FAKE_JLI_STATUS", std::nullopt},
                    {"FAKE_JLI_REENTRY_FILE", std::nullopt},
                    {"LD_LIBRARY_PATH", std::nullopt},
                    {kReexecMarker, std::nullopt}};
  }

  std::string program() const { return tmp_ / "App.app/Contents/MacOS/zun-client"; }
  std::string record() const { return tmp_ / "record"; }
  std::string defaultsFile() const {
    return tmp_ / "home/Library/Preferences/com.example.sample.plist";
  }

  std::string runtime(const std::string& variant, const std::string& name = "runtime") {
    makeDirectories(tmp_ / (name + "/lib"));
    EXPECT_EQ(symlink(fakeJliLibrary(variant).c_str(), (tmp_ / (name + "/lib/libjli.so")).c_str()),
              0);
    return tmp_ / name;
  }

  // A runtime bundle accepted with the launch version 17.0.9, whose library
  // candidate 3 (Contents/Home/lib/libjli.so) is the variant.
  std::string runtimeBundle(const std::string& variant) {
    std::string bundle = tmp_ / "runtimes/jdk-17.jdk";
    RuntimeBundle description;
    description.jvmVersion = "17.0.9";
    makeRuntimeBundle(bundle, description);
    makeDirectories(bundle + "/Contents/Home/lib");
    EXPECT_EQ(symlink(fakeJliLibrary(variant).c_str(),
                      (bundle + "/Contents/Home/lib/libjli.so").c_str()),
              0);
    return bundle;
  }

  // The application for the normal road: it finds the runtime through its
  // search sequence and gives one option and one argument of its own.
  void writeApplicationFindingRuntime(const std::string& runtime) {
    using platform::PlistValue;
    writePlist(tmp_ / "App.app/Contents/Info.plist",
               PlistValue(PlistValue::Dictionary{
                   {"CFBundleName", "Sample"},
                   {"CFBundleIdentifier", "com.example.sample"},
                   {"JavaVM", PlistValue::Dictionary{
                                  {"MainClass", "Main"},
                                  {"VMOptionArray", PlistValue::List{"-Dapp.option=1"}},
                                  {"ArgumentArray", PlistValue::List{"--open"}},
                                  {"SearchSequence", PlistValue::List{"R" + runtime}}}}}));
  }

  // Writes the argument file and re-launches through it.
  ProcessResult reLaunch(const std::optional<std::string>& content,
                         const std::string& file = "arguments") {
    if (content) writeFile(tmp_ / file, *content);
    return runProcess(program(), {program(), "__kvn_invoke_other", tmp_ / file}, options());
  }

  ProcessOptions options() const {
    ProcessOptions o;
    o.environment = environment_;
    return o;
  }

  std::optional<platform::PlistValue> tabbingMode() const {
    auto defaults = platform::readPropertyList(defaultsFile());
    if (!defaults) return std::nullopt;
    const platform::PlistValue* value = defaults->find("AppleWindowTabbingMode");
    return value ? std::optional(*value) : std::nullopt;
  }

  TempDir tmp_;
  std::map<std::string, std::optional<std::string>> environment_;
};

TEST_F(EntryProcessTest, ReLaunchHandsTheFileToTheLaunchFunction) {
  ProcessResult result = reLaunch(runtime("full") + "\n-Dx=1\nMain\nan argument");

  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_FALSE(std::filesystem::exists(tmp_ / "arguments"));
  auto calls = readFakeJliCalls(record());
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].argv,
            (CStringVector{program(), "-Dx=1", "Main", "an argument", std::nullopt}));
  EXPECT_EQ(calls[0].argc, 4);
  EXPECT_EQ(calls[0].fullversion, "1.7.0");
  EXPECT_EQ(calls[0].dotversion, "1.7.0");
  EXPECT_EQ(calls[0].pname, "java");
  EXPECT_EQ(calls[0].lname, "java");
  EXPECT_EQ(tabbingMode(), platform::PlistValue("manual"));
}

// A preferences file that is not the launching user's to take over holds
// keys that are not the launcher's to drop, although the user may replace it
// (the directory is writable): another user's, readable or not, and one in a
// group the user may not give. It is left as it is, the value is not stored,
// the debug log says why, and the launch goes on. Root may give any owner
// back, so the launcher runs as the user nobody, without groups; a file of
// nobody's own shows that it could write.
TEST_F(EntryProcessTest, APreferencesFileNotTheUsersIsLeftAlone) {
  const std::string setpriv = "/usr/bin/setpriv";
  if (geteuid() != 0 || access(setpriv.c_str(), X_OK) != 0)
    GTEST_SKIP() << "needs root and " << setpriv << " to launch as the user nobody";
  constexpr uid_t kNobody = 65534;
  // A copy, not a link: the build tree may be closed to the user nobody.
  const std::string java = runtime("full");
  std::filesystem::remove(java + "/lib/libjli.so");
  std::filesystem::copy_file(fakeJliLibrary("full"), java + "/lib/libjli.so");
  const std::string contents =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
      "<key>NSWindowFrame</key><string>10 10 640 480</string></dict></plist>\n";
  // nobody may enter the tree, write the preferences directory, the
  // argument file's directory and the record, and nothing else.
  std::filesystem::permissions(tmp_.path(), std::filesystem::perms::owner_all |
                                                std::filesystem::perms::group_read |
                                                std::filesystem::perms::group_exec |
                                                std::filesystem::perms::others_read |
                                                std::filesystem::perms::others_exec);
  for (const std::string& directory : {tmp_ / "home/Library/Preferences", tmp_ / "shared"}) {
    makeDirectories(directory);
    std::filesystem::permissions(directory, std::filesystem::perms::all);
  }
  environment_["KOLVANE_LOG"] = "yes";

  const struct {
    const char* name;
    uid_t owner;
    gid_t group;
    mode_t mode;
    const char* notStoredBecause;  // nullptr: stored
  } cases[] = {
      {"another user's, unreadable", 0, 0, 0600, "cannot be read"},
      {"another user's, readable", 0, 0, 0644,
       "belongs to another user, or to a group this user may not give"},
      {"the user's, in another group", kNobody, 0, 0644,
       "belongs to another user, or to a group this user may not give"},
      {"the user's own", kNobody, kNobody, 0644, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(defaultsFile(), contents);
    ASSERT_EQ(chown(defaultsFile().c_str(), c.owner, c.group), 0);
    ASSERT_EQ(chmod(defaultsFile().c_str(), c.mode), 0);
    writeFile(tmp_ / "shared/arguments", java + "\nMain");
    writeFile(record(), "");
    std::filesystem::permissions(record(), std::filesystem::perms::all);

    ProcessResult result = runProcess(
        setpriv,
        {setpriv, "--reuid=" + std::to_string(kNobody), "--regid=" + std::to_string(kNobody),
         "--clear-groups", program(), "__kvn_invoke_other", tmp_ / "shared/arguments"},
        options());

    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(readFakeJliCalls(record()).size(), 1u) << result.err;
    struct stat info {};
    ASSERT_EQ(stat(defaultsFile().c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, c.owner);
    EXPECT_EQ(info.st_gid, c.group);
    EXPECT_EQ(info.st_mode & 07777, c.mode);
    EXPECT_EQ(platform::listDirectory(tmp_ / "home/Library/Preferences"),
              std::vector<std::string>{"com.example.sample.plist"});
    if (!c.notStoredBecause) {
      EXPECT_EQ(tabbingMode(), platform::PlistValue("manual"));
      EXPECT_THAT(result.err, ::testing::Not(HasSubstr("AppleWindowTabbingMode not stored")));
      continue;
    }
    EXPECT_EQ(readFile(defaultsFile()), contents);
    EXPECT_THAT(result.err, HasSubstr("] AppleWindowTabbingMode not stored: " + defaultsFile() +
                                      " " + c.notStoredBecause + "\n"));
  }
}

TEST_F(EntryProcessTest, TheLaunchFunctionsResultIsTheExitStatus) {
  std::string java = runtime("status");
  for (int status : {0, 3, 42, 255}) {
    environment_["FAKE_JLI_STATUS"] = std::to_string(status);
    ProcessResult result = reLaunch(java + "\nMain");
    EXPECT_EQ(result.status, status) << result.err;
    EXPECT_EQ(result.err, "");
  }
}

TEST_F(EntryProcessTest, ArgumentsOfASecondEntryGoStraightToTheLaunchFunction) {
  // The second entry's arguments would select a re-launch through this file
  // on a first entry; on a re-entry the file is neither read nor deleted.
  std::string other = tmp_ / "other-arguments";
  writeFile(other, tmp_ / "elsewhere\nOther");
  environment_["FAKE_JLI_REENTRY_FILE"] = other;
  environment_["KOLVANE_LOG"] = "yes";

  ProcessResult result = reLaunch(runtime("reenter") + "\nMain");

  // The stand-in's nested call returns 21, which main hands back to it.
  EXPECT_EQ(result.status, 21) << result.err;
  auto calls = readFakeJliCalls(record());
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].depth, 1);
  EXPECT_EQ(calls[0].argv, (CStringVector{program(), "Main", std::nullopt}));
  EXPECT_EQ(calls[1].depth, 2);
  EXPECT_EQ(calls[1].argc, 4);
  EXPECT_EQ(calls[1].argv, (CStringVector{"second-entry", "__kvn_invoke_other", other, "more",
                                          std::nullopt}));
  EXPECT_EQ(calls[1].fullversion, "1.7.0");
  EXPECT_EQ(calls[1].dotversion, "1.7.0");
  EXPECT_EQ(calls[1].pname, "java");
  EXPECT_EQ(calls[1].lname, "java");
  EXPECT_EQ(calls[1].jargv, std::nullopt);
  EXPECT_EQ(calls[1].appclassv, std::nullopt);
  EXPECT_EQ(readFile(other), tmp_ / "elsewhere\nOther");
  EXPECT_THAT(result.err, ::testing::Not(HasSubstr("notice")));
  // Both entries write their first line; only the first one takes a road.
  EXPECT_THAT(result.err, HasSubstr("] launcher_main 3\n"));
  EXPECT_THAT(result.err, HasSubstr("] launcher_main 4\n"));
  EXPECT_EQ(result.err.find("] invoke other " + other), std::string::npos);
}

TEST_F(EntryProcessTest, DebugLinesOfAReLaunch) {
  environment_["KOLVANE_LOG"] = "yes";
  std::string java = runtime("full");
  ProcessResult result = reLaunch(java + "\nMain");
  EXPECT_EQ(result.status, 0);
  // Each line: the system log's prefix, then "<operation> [Line <n>] <message>".
  std::vector<std::string> messages;
  std::istringstream err(result.err);
  for (std::string text; std::getline(err, text);) {
    std::optional<std::string> message = systemLogMessage(text);
    ASSERT_TRUE(message) << text;
    std::optional<std::string> entry = withoutLineNumber(*message);
    ASSERT_TRUE(entry) << text;
    // The acceptance check writes lines of its own in between.
    for (const char* operation : {"int launcher_main(int, char **): ",
                                  "-[Launcher load:fromArgumentFile:]: ", "-[Launcher launch]: "})
      if (entry->rfind(operation, 0) == 0) messages.push_back(*entry);
  }
  ASSERT_GE(messages.size(), 7u);
  EXPECT_EQ(messages[0], "int launcher_main(int, char **): launcher_main 3");
  EXPECT_EQ(messages[1], "int launcher_main(int, char **): invoke other " + (tmp_ / "arguments"));
  EXPECT_EQ(messages[2],
            "-[Launcher load:fromArgumentFile:]: invoke other arguments (" + java + ", Main)");
  EXPECT_EQ(messages[3], "-[Launcher load:fromArgumentFile:]: java bundle (null) 0x0");
  EXPECT_EQ(messages.back(), "-[Launcher launch]: arg Main");
  EXPECT_EQ(messages[messages.size() - 2], "-[Launcher launch]: arg " + program());
  EXPECT_THAT(messages[messages.size() - 3],
              ::testing::MatchesRegex("-\\[Launcher launch\\]: launching 0x[0-9a-f]+ 2"));
  EXPECT_EQ(messages[messages.size() - 4],
            "-[Launcher launch]: load library " + java + "/lib/libjli.so.");
}

TEST_F(EntryProcessTest, TheOptionsFileBesideABundleUnderADirectoryNamedWithATilde) {
  // The same bundle, moved under a directory whose name holds a "~".
  writeApplicationFindingRuntime(runtimeBundle("full"));
  const std::string moved = tmp_ / "tilde~1/App.app";
  makeDirectories(tmp_ / "tilde~1");
  std::filesystem::rename(tmp_ / "App.app", moved);
  writeFile(tmp_ / "tilde~1/App.vmoptions", "-Dfrom.options.file=1\n");
  const std::string client = moved + "/Contents/MacOS/zun-client";

  ProcessResult result = runProcess(client, {client}, options());

  EXPECT_EQ(result.status, 0) << result.err;
  auto calls = readFakeJliCalls(record());
  ASSERT_EQ(calls.size(), 1u) << result.err;
  EXPECT_EQ(calls[0].arguments(),
            (std::vector<std::string>{client, "-Dapp.option=1", "-Dfrom.options.file=1",
                                      "-Dkvn.ownBundlePath=" + moved,
                                      "-Dkvn.jreBundle=" + (tmp_ / "runtimes/jdk-17.jdk"), "Main",
                                      "--open"}));
}

struct UnusableFileCase {
  const char* name;
  std::optional<std::string> content;
};

void PrintTo(const UnusableFileCase& c, std::ostream* out) { *out << c.name; }

class EntryUnusableArgumentFileTest : public EntryProcessTest,
                                 public ::testing::WithParamInterface<UnusableFileCase> {};

TEST_P(EntryUnusableArgumentFileTest, ShowsTheMinimumVersionDialog) {
  ProcessResult result = reLaunch(GetParam().content);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, kNoRuntimeNotice);
  EXPECT_EQ(result.out, "");
  EXPECT_FALSE(std::filesystem::exists(tmp_ / "arguments"));
  EXPECT_EQ(tabbingMode(), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(
    Files, EntryUnusableArgumentFileTest,
    ::testing::Values(UnusableFileCase{"Missing", std::nullopt}, UnusableFileCase{"Empty", ""},
                      UnusableFileCase{"OneLine", "/usr/lib/jvm/java-17-openjdk-amd64"},
                      UnusableFileCase{"NotUtf8", "/jdk\n\xc3\x28\nMain"}),
    [](const auto& info) { return std::string(info.param.name); });

struct BindingFailureCase {
  const char* name;
  const char* variant;  // nullptr: a runtime without any library
  const char* reason;
};

void PrintTo(const BindingFailureCase& c, std::ostream* out) { *out << c.name; }

class EntryBindingFailureTest : public EntryProcessTest,
                           public ::testing::WithParamInterface<BindingFailureCase> {};

TEST_P(EntryBindingFailureTest, EndsInInternalErrorDialog) {
  std::string java = GetParam().variant ? runtime(GetParam().variant) : tmp_ / "runtime";
  makeDirectories(java);

  ProcessResult result = reLaunch(java + "\nMain");

  EXPECT_EQ(result.status, 1);
  // With the debug log off: the always-on line with the exception and its
  // call stack, then the dialog.
  std::string reason = GetParam().reason;
  std::size_t lineEnd = result.err.find('\n');
  ASSERT_NE(lineEnd, std::string::npos) << result.err;
  std::optional<std::string> message = systemLogMessage(result.err.substr(0, lineEnd));
  ASSERT_TRUE(message) << result.err;
  std::optional<std::string> entry = withoutLineNumber(*message);
  ASSERT_TRUE(entry) << result.err;
  EXPECT_THAT(*entry, StartsWith("int launcher_main(int, char **): " + reason + ": ("));
  EXPECT_THAT(*entry, EndsWith(")"));
  EXPECT_GT(entry->size(), ("int launcher_main(int, char **): " + reason + ": ()").size());
  EXPECT_EQ(result.err.substr(lineEnd + 1),
            "zun-client notice: Sample\nInternal error: " + reason + "\n");
  EXPECT_FALSE(std::filesystem::exists(defaultsFile()));
  EXPECT_TRUE(readFakeJliCalls(record()).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Failures, EntryBindingFailureTest,
    ::testing::Values(BindingFailureCase{"NoLibrary", nullptr, "Could not load JRE."},
                      BindingFailureCase{"NoLaunchFunction", "no_launch",
                                         "Could not get function pointer for JLI_Launch."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(EntryProcessTest, AtArgumentsOfTheFileAreExpandedByTheLibrary) {
  writeFile(tmp_ / "vm.args", "-Dfrom.file=1\n-cp\n/classes\n");
  ProcessResult result = reLaunch(runtime("full") + "\n@" + (tmp_ / "vm.args") + "\nMain");
  EXPECT_EQ(result.status, 0) << result.err;
  auto calls = readFakeJliCalls(record());
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].arguments(),
            (std::vector<std::string>{program(), "-Dfrom.file=1", "-cp", "/classes", "Main"}));
  EXPECT_EQ(calls[0].argv.back(), std::nullopt);
  EXPECT_TRUE(calls[0].argvFromList);
}

// On Linux a runtime's library may re-execute the program in place (same
// pid) when LD_LIBRARY_PATH names another runtime's virtual machine. The new
// image must hand its vector straight to the same library, as a re-entry does.

enum class Road { Normal, ReLaunch };

struct ReexecCase {
  const char* name;
  Road road;
};

void PrintTo(const ReexecCase& c, std::ostream* out) { *out << c.name; }

class EntryReexecTest : public EntryProcessTest,
                        public ::testing::WithParamInterface<ReexecCase> {
 protected:
  // Starts the launcher on the case's road into a runtime bundle whose
  // library is the variant.
  ProcessResult start(const std::string& variant) {
    std::string runtime = runtimeBundle(variant);
    if (GetParam().road == Road::ReLaunch)
      return reLaunch(runtime + "\n-Dfile.option=1\nMain\nfrom file");
    writeApplicationFindingRuntime(runtime);
    return runProcess(program(), {program(), "one"}, options());
  }

  // Another runtime's virtual machine directory, for LD_LIBRARY_PATH.
  std::string otherVirtualMachine() const {
    std::string directory = tmp_ / "other-runtime/lib/server";
    makeDirectories(directory);
    writeFile(directory + "/libjvm.so", "");
    return directory;
  }

  CStringVector expectedVector() const {
    if (GetParam().road == Road::ReLaunch)
      return {program(), "-Dfile.option=1", "Main", "from file", std::nullopt};
    return {program(), "-Dapp.option=1", "-Dkvn.ownBundlePath=" + (tmp_ / "App.app"),
            "-Dkvn.jreBundle=" + (tmp_ / "runtimes/jdk-17.jdk"), "Main", "--open", "one",
            std::nullopt};
  }
};

// "<count>:<digest>" of a vector, as a marker records it.
std::string countAndDigest(const std::vector<std::string>& vector) {
  std::vector<const char*> pointers;
  for (const std::string& entry : vector) pointers.push_back(entry.c_str());
  const int count = static_cast<int>(pointers.size());
  return std::to_string(count) + ":" + std::to_string(argumentVectorDigest(count, pointers.data()));
}

std::map<std::string, std::string> without(std::map<std::string, std::string> environment,
                                           std::initializer_list<const char*> names) {
  for (const char* name : names) environment.erase(name);
  return environment;
}

TEST_P(EntryReexecTest, TheReExecutedImageHandsItsVectorToTheSameLibrary) {
  // The library names its directory by its real path (the runtime's
  // candidate is a link to the stand-in).
  const std::string libraryDirectory =
      std::filesystem::canonical(fakeJliLibrary("reexec")).parent_path();
  environment_["LD_LIBRARY_PATH"] = otherVirtualMachine();
  environment_["FAKE_JLI_STATUS"] = "9";

  ProcessResult result = start("reexec");

  EXPECT_EQ(result.status, 9) << result.err;
  EXPECT_EQ(result.err, "");
  auto calls = readFakeJliCalls(record());
  ASSERT_EQ(calls.size(), 2u) << result.err;
  // The first image's call, then the re-executed image's (the library put its
  // own directories first, so it does not re-execute a second time).
  EXPECT_EQ(calls[0].environment["LD_LIBRARY_PATH"], otherVirtualMachine());
  EXPECT_EQ(calls[1].environment["LD_LIBRARY_PATH"],
            libraryDirectory + "/server:" + libraryDirectory + ":" + otherVirtualMachine());
  for (const FakeJliCall& call : calls) {
    EXPECT_EQ(call.argv, expectedVector());
    EXPECT_EQ(call.fullversion, "17.0.9");
    EXPECT_EQ(call.dotversion, "17.0.9");
    EXPECT_EQ(call.pname, "java");
    EXPECT_EQ(call.lname, "java");
    EXPECT_EQ(call.jargv, std::nullopt);
    EXPECT_EQ(call.appclassv, std::nullopt);
    EXPECT_EQ(call.javaargs + call.cpwildcard + call.javaw + call.ergo, 0);
  }
  // What reaches the application from the re-executed image is what the
  // launcher was given, but for the library's own change.
  EXPECT_EQ(calls[1].environment.count(kReexecMarker), 0u);
  EXPECT_EQ(without(calls[1].environment, {"LD_LIBRARY_PATH"}),
            without(calls[0].environment, {"LD_LIBRARY_PATH", kReexecMarker}));
  EXPECT_EQ(calls[1].workingDirectory, calls[0].workingDirectory);
}

TEST_P(EntryReexecTest, WithoutALibraryPathTheEnvironmentIsLeftAlone) {
  for (std::optional<std::string> libraryPath : {std::optional<std::string>(), std::optional<std::string>("")}) {
    environment_["LD_LIBRARY_PATH"] = libraryPath;
    std::filesystem::remove(record());
    ProcessResult result = start("reexec");
    EXPECT_EQ(result.status, 0) << result.err;
    auto calls = readFakeJliCalls(record());
    ASSERT_EQ(calls.size(), 1u) << result.err;
    EXPECT_EQ(calls[0].argv, expectedVector());
    EXPECT_EQ(calls[0].environment.count(kReexecMarker), 0u);
    std::filesystem::remove_all(tmp_ / "runtimes");
  }
}

TEST_P(EntryReexecTest, AMarkerLeftToTheApplicationIsNotTakenByALaterLauncher) {
  // LD_LIBRARY_PATH is set but names no virtual machine, so the library does
  // not re-execute: the marker stays in the application's environment.
  environment_["LD_LIBRARY_PATH"] = tmp_ / "no-runtime/lib/server";
  ProcessResult result = start("reexec");
  auto calls = readFakeJliCalls(record());
  ASSERT_EQ(calls.size(), 1u) << result.err;
  ASSERT_EQ(calls[0].environment.count(kReexecMarker), 1u);

  // A launcher that the application starts (another pid) with that
  // environment takes its own road.
  std::filesystem::remove(record());
  std::string runtime = tmp_ / "runtimes/jdk-17.jdk";
  environment_[kReexecMarker] = calls[0].environment[kReexecMarker];
  result = reLaunch(runtime + "\n-Dlater=1\nLater");
  EXPECT_EQ(result.status, 0) << result.err;
  calls = readFakeJliCalls(record());
  ASSERT_EQ(calls.size(), 1u) << result.err;
  EXPECT_EQ(calls[0].argv, (CStringVector{program(), "-Dlater=1", "Later", std::nullopt}));
  EXPECT_FALSE(std::filesystem::exists(tmp_ / "arguments"));
}

INSTANTIATE_TEST_SUITE_P(Roads, EntryReexecTest,
                         ::testing::Values(ReexecCase{"Normal", Road::Normal},
                                           ReexecCase{"ReLaunch", Road::ReLaunch}),
                         [](const auto& info) { return std::string(info.param.name); });

// Markers met by an image of a given pid, in the environment as the program
// finds it: the shell sets the marker with its own pid ($$) where the row says
// "<pid>", and LD_LIBRARY_PATH, and then executes the launcher in its place,
// which keeps that pid. The rule itself is checked case by case in
// reexec_marker_test.cpp.
struct MarkerCase {
  const char* name;
  // "<pid>", "<vector>" (the count and digest of the image's vector),
  // "<length>" and "<lib>" (the library's path and its length) are replaced.
  const char* marker;
  const char* searchPath;   // LD_LIBRARY_PATH of the image; "<dir>" is the
                            // library's directory
  const char* version;      // the marker's launch version for a re-entry, else
                            // null: the normal road (here: the re-launch)
};

void PrintTo(const MarkerCase& c, std::ostream* out) { *out << c.name; }

class EntryMarkerTest : public EntryProcessTest,
                        public ::testing::WithParamInterface<MarkerCase> {
 protected:
  // Runs the launcher with its arguments under a marker with the shell's pid.
  ProcessResult runUnderMarker(std::string marker, const std::string& library,
                               const std::vector<std::string>& arguments) {
    std::vector<std::string> image{program()};
    image.insert(image.end(), arguments.begin(), arguments.end());
    for (auto [placeholder, value] : {std::pair<std::string, std::string>{"<lib>", library},
                                      {"<length>", std::to_string(library.size())},
                                      {"<vector>", countAndDigest(image)}}) {
      std::size_t at = marker.find(placeholder);
      if (at != std::string::npos) marker.replace(at, placeholder.size(), value);
    }
    std::size_t at = marker.find("<pid>");
    environment_["MARKER_BEFORE"] = at == std::string::npos ? marker : marker.substr(0, at);
    environment_["MARKER_AFTER"] = at == std::string::npos ? "" : marker.substr(at + 5);
    environment_["MARKER_WITH_PID"] = at == std::string::npos ? "" : "yes";
    const std::string script =
        "if [ -n \"$MARKER_WITH_PID\" ]; then m=\"$MARKER_BEFORE$$$MARKER_AFTER\"; "
        "else m=\"$MARKER_BEFORE\"; fi; export " + std::string(kReexecMarker) + "=\"$m\"; "
        "unset MARKER_BEFORE MARKER_AFTER MARKER_WITH_PID; exec \"$0\" \"$@\"";
    std::vector<std::string> vector{"/bin/sh", "-c", script, program()};
    vector.insert(vector.end(), arguments.begin(), arguments.end());
    return runProcess("/bin/sh", vector, options());
  }
};

TEST_P(EntryMarkerTest, OnlyAMarkerOfARealReexecutionIsAReentry) {
  std::string runtime = runtimeBundle("full");
  std::string searchPath = GetParam().searchPath;
  for (std::size_t at; (at = searchPath.find("<dir>")) != std::string::npos;)
    searchPath.replace(at, 5, runtime + "/Contents/Home/lib");
  environment_["LD_LIBRARY_PATH"] = searchPath;
  writeFile(tmp_ / "arguments", runtime + "\n-Dfile=1\nMain");

  ProcessResult result =
      runUnderMarker(GetParam().marker, runtime + "/Contents/Home/lib/libjli.so",
                     {"__kvn_invoke_other", tmp_ / "arguments"});

  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  auto calls = readFakeJliCalls(record());
  ASSERT_EQ(calls.size(), 1u) << result.err;
  if (GetParam().version) {
    EXPECT_EQ(calls[0].argv, (CStringVector{program(), "__kvn_invoke_other", tmp_ / "arguments",
                                            std::nullopt}));
    EXPECT_EQ(calls[0].fullversion, GetParam().version);
    EXPECT_EQ(calls[0].dotversion, GetParam().version);
    EXPECT_EQ(calls[0].environment.count(kReexecMarker), 0u);
    EXPECT_TRUE(std::filesystem::exists(tmp_ / "arguments"));
    EXPECT_FALSE(std::filesystem::exists(defaultsFile()));
  } else {
    EXPECT_EQ(calls[0].argv, (CStringVector{program(), "-Dfile=1", "Main", std::nullopt}));
    EXPECT_EQ(calls[0].fullversion, "17.0.9");
    EXPECT_FALSE(std::filesystem::exists(tmp_ / "arguments"));
    // Only this image's own marker, which records the library by its real
    // path and LD_LIBRARY_PATH as it is.
    const std::string library = std::filesystem::canonical(fakeJliLibrary("full"));
    EXPECT_THAT(calls[0].environment[kReexecMarker],
                EndsWith(":" + std::to_string(library.size()) + ":" + library + ":" + searchPath));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Markers, EntryMarkerTest,
    ::testing::Values(
        MarkerCase{"ReexecutedByTheLibrary",
                   "<pid>:<vector>:11:11.0.2 beta:<length>:<lib>:/recorded",
                   "<dir>/server:<dir>:/recorded", "11.0.2 beta"},
        MarkerCase{"RestartedInPlace", "<pid>:<vector>:11:11.0.2 beta:<length>:<lib>:/recorded",
                   "/recorded", nullptr},
        // An application that put a directory of its own in front before it
        // restarted itself with the same vector.
        MarkerCase{"ApplicationsDirectoryInFront",
                   "<pid>:<vector>:11:11.0.2 beta:<length>:<lib>:/recorded",
                   "/opt/plugin/lib:<dir>/server:<dir>:/recorded", nullptr},
        // The library's directories in front, but another vector: the count
        // is right, the digest is not.
        MarkerCase{"AnotherVector", "<pid>:3:12345:11:11.0.2 beta:<length>:<lib>:/recorded",
                   "<dir>/server:<dir>:/recorded", nullptr},
        MarkerCase{"AnotherPid", "1<pid>:<vector>:11:11.0.2 beta:<length>:<lib>:/recorded",
                   "<dir>/server:<dir>:/recorded", nullptr},
        MarkerCase{"EarlierFormat", "<pid>:11:11.0.2 beta:<length>:<lib>:/recorded",
                   "<dir>/server:<dir>:/recorded", nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(EntryProcessTest, AMarkerWhoseLibraryCannotBeLoadedEndsInTheInternalErrorDialog) {
  // The vector is a virtual machine's by then, no command line to search
  // with; the image fails as a launch whose library cannot be loaded.
  environment_["LD_LIBRARY_PATH"] = "/nonexistent/server:/nonexistent:/recorded";
  const std::string script =
      std::string("export ") + kReexecMarker + "=\"$$:" +
      countAndDigest({program(), "-Dx=1", "Main"}) +
      ":5:1.7.0:22:/nonexistent/libjli.so:/recorded\"; exec \"$0\" \"$@\"";
  ProcessResult result = runProcess(
      "/bin/sh", {"/bin/sh", "-c", script, program(), "-Dx=1", "Main"}, options());
  EXPECT_EQ(result.status, 1);
  EXPECT_THAT(result.err, HasSubstr("Could not load JRE.: ("));
  EXPECT_THAT(result.err, EndsWith("zun-client notice: Sample\nInternal error: Could not load JRE.\n"));
  EXPECT_TRUE(readFakeJliCalls(record()).empty());
}

}  // namespace
}  // namespace zun::test
