// The built zun-client re-launched into real Java runtimes: their launcher
// library starts a small Java class that reports what it was given and exits
// with a chosen status, which becomes the launcher's own.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/plist.h"
#include "support/bundle_fixture.h"
#include "support/run_process.h"
#include "support/runtime_fixtures.h"
#include "support/temp_dir.h"

namespace zun::test {
namespace {

using ::testing::Contains;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using Environment = std::map<std::string, std::optional<std::string>>;

struct Jdk {
  const char* name;
  const char* home;
  const char* versionPrefix;  // of java.version
  int major;
  // The virtual machine's directory of the other JDK: as LD_LIBRARY_PATH it
  // makes this JDK's launcher library re-execute the program.
  const char* otherServer;
};

// What the Java probe printed.
struct ProbeReport {
  std::string javaVersion;
  std::map<std::string, std::string> properties;
  std::map<std::string, std::string> environment;
  std::vector<std::string> vmOptions;
  std::vector<std::string> arguments;

  explicit ProbeReport(const std::string& out) {
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
      std::size_t space = line.find(' '), eq = line.find('=', space);
      if (line.rfind("java.version=", 0) == 0) javaVersion = line.substr(13);
      if (space == std::string::npos || eq == std::string::npos) continue;
      std::string kind = line.substr(0, space), key = line.substr(space + 1, eq - space - 1),
                  value = line.substr(eq + 1);
      if (kind == "property") properties[key] = value;
      else if (kind == "env") environment[key] = value;
      else if (kind == "vm.option") vmOptions.push_back(value);
      else if (kind == "arg") arguments.push_back(value);
    }
  }
};

void PrintTo(const Jdk& jdk, std::ostream* out) { *out << jdk.name; }

// The sample application's property list, with this JavaVM dictionary.
void writeSampleInfoPlist(const std::string& app, platform::PlistValue::Dictionary javaVM) {
  using platform::PlistValue;
  writePlist(app + "/Contents/Info.plist",
             PlistValue(PlistValue::Dictionary{{"CFBundleName", "Sample"},
                                               {"CFBundleIdentifier", "com.example.sample"},
                                               {"JavaVM", std::move(javaVM)}}));
}

// A child that becomes a Java VM, with HOME in `home`, no debug log and no
// inherited LD_LIBRARY_PATH or marker, then `changes`.
ProcessOptions javaChildOptions(const std::string& home, const Environment& changes) {
  ProcessOptions options;
  options.environment = {{"HOME", home},
                         {"LANG", "C.UTF-8"},
                         {"KOLVANE_LOG", std::nullopt},
                         {"LD_LIBRARY_PATH", std::nullopt},
                         {"__KVN_REEXEC", std::nullopt}};
  setJavaChildEnvironment(options.environment);
  for (const auto& [name, value] : changes) options.environment[name] = value;
  return options;
}

class EntryJdkTest : public ::testing::TestWithParam<Jdk> {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(std::string(GetParam().home) + "/lib/libjli.so"))
      GTEST_SKIP() << "no Java runtime at " << GetParam().home << " on this machine";
    if (!std::filesystem::exists(std::string(JAVA_PROBE_CLASSES) + "/JavaProbe.class"))
      GTEST_SKIP() << "the Java probe class was not built (no JDK 17 javac)";
    makeDirectories(tmp_ / "Sample.app/Contents/MacOS");
    std::filesystem::copy_file(ZUN_CLIENT_PATH, program());
    writeFile(tmp_ / "Sample.app/Contents/Info.plist", R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
  <key>CFBundleName</key><string>Sample</string>
  <key>CFBundleIdentifier</key><string>com.example.sample</string>
</dict></plist>
)");
    makeDirectories(tmp_ / "home");
  }

  std::string program() const { return tmp_ / "Sample.app/Contents/MacOS/zun-client"; }

  // Re-launches into the runtime with these vector entries after the
  // program path (the runtime's home is the file's first line).
  ProcessResult reLaunch(const std::vector<std::string>& entries,
                         const Environment& changes = {}) {
    std::string content = GetParam().home;
    for (const std::string& entry : entries) content += "\n" + entry;
    writeFile(tmp_ / "arguments", content);
    return runProcess(program(), {program(), "__kvn_invoke_other", tmp_ / "arguments"},
                      options(changes));
  }

  // Starts the program on the normal road with these arguments.
  ProcessResult start(const std::vector<std::string>& arguments, const Environment& changes) {
    std::vector<std::string> vector{program()};
    vector.insert(vector.end(), arguments.begin(), arguments.end());
    return runProcess(program(), vector, options(changes));
  }

  ProcessOptions options(const Environment& changes) const {
    return javaChildOptions(tmp_ / "home", changes);
  }

  // The application finds a runtime bundle linking to this JDK through its
  // search sequence and starts the probe with options and an argument of
  // its own.
  void writeApplicationFindingThisJdk() {
    std::optional<RealJdk> jdk = realJdk(GetParam().major);
    ASSERT_TRUE(jdk);
    makeRuntimeBundle(tmp_ / "runtimes/jdk.jdk", *jdk);
    using platform::PlistValue;
    writeSampleInfoPlist(
        tmp_ / "Sample.app",
        {{"MainClass", "JavaProbe"},
         {"ClassPath", JAVA_PROBE_CLASSES},
         {"VMOptionArray", PlistValue::List{"-Dprobe.a=1", "-Dprobe.exit=7"}},
         {"ArgumentArray", PlistValue::List{"--open"}},
         {"SearchSequence", PlistValue::List{"R" + (tmp_ / "runtimes/jdk.jdk")}}});
  }

  // The same launch with and without the other JDK's virtual machine in
  // LD_LIBRARY_PATH: the application must not tell them apart, but for
  // LD_LIBRARY_PATH itself, which the runtime's library changed before it
  // re-executed the program.
  // Gives the report of the launch under the other library path.
  ProbeReport expectTheSameWithTheOtherLibraryPath(
      const std::function<ProcessResult(const Environment&)>& run, int status) {
    ProcessResult plain = run({});
    ProcessResult under = run({{"LD_LIBRARY_PATH", GetParam().otherServer}});

    EXPECT_EQ(plain.status, status) << plain.err;
    EXPECT_EQ(under.status, status) << under.err;
    EXPECT_EQ(under.err, plain.err);
    ProcessResult* results[] = {&plain, &under};
    ProbeReport expected(plain.out), got(under.out);
    for (ProcessResult* result : results)
      EXPECT_THAT(result->out, StartsWith(std::string("java.version=") + GetParam().versionPrefix));
    EXPECT_EQ(got.arguments, expected.arguments);
    EXPECT_EQ(got.vmOptions, expected.vmOptions);
    // The only property that follows LD_LIBRARY_PATH.
    expected.properties.erase("java.library.path");
    got.properties.erase("java.library.path");
    EXPECT_EQ(got.properties, expected.properties);
    // The library re-executed the program: it put its own directory first.
    EXPECT_THAT(got.environment["LD_LIBRARY_PATH"], EndsWith(std::string(":") + GetParam().otherServer));
    EXPECT_EQ(expected.environment.count("LD_LIBRARY_PATH"), 0u);
    got.environment.erase("LD_LIBRARY_PATH");
    EXPECT_EQ(got.environment, expected.environment);
    return got;
  }

  bool otherJdkPresent() const {
    return std::filesystem::exists(std::string(GetParam().otherServer) + "/libjvm.so");
  }

  static std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) result.push_back(line);
    return result;
  }

  static std::vector<std::string> probeArguments(const std::string& out) {
    std::vector<std::string> arguments;
    for (const std::string& line : lines(out))
      if (line.rfind("arg ", 0) == 0) arguments.push_back(line.substr(line.find('=') + 1));
    return arguments;
  }

  TempDir tmp_;
};

TEST_P(EntryJdkTest, StartsTheClassWithTheFileVectorAndEndsWithItsStatus) {
  ProcessResult result =
      reLaunch({"-Dprobe.marker=hello world", "-cp", JAVA_PROBE_CLASSES, "JavaProbe", "first",
                "s\xc3\xa9" "cond", "", "--exit=7"});

  EXPECT_EQ(result.status, 7) << result.err;
  std::vector<std::string> out = lines(result.out);
  ASSERT_FALSE(out.empty()) << result.err;
  EXPECT_THAT(out[0], StartsWith(std::string("java.version=") + GetParam().versionPrefix));
  EXPECT_THAT(out, Contains("property probe.marker=hello world"));
  EXPECT_THAT(out, Contains("property java.home=" + std::string(GetParam().home)));
  EXPECT_EQ(probeArguments(result.out),
            (std::vector<std::string>{"first", "s\xc3\xa9" "cond", "", "--exit=7"}));
  EXPECT_FALSE(std::filesystem::exists(tmp_ / "arguments"));
}

TEST_P(EntryJdkTest, ANormalEndOfTheClassIsStatusZero) {
  ProcessResult result = reLaunch({"-cp", JAVA_PROBE_CLASSES, "JavaProbe"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_TRUE(probeArguments(result.out).empty());

  result = reLaunch({"-Dprobe.exit=5", "-cp", JAVA_PROBE_CLASSES, "JavaProbe"});
  EXPECT_EQ(result.status, 5) << result.err;
}

TEST_P(EntryJdkTest, AtArgumentsAreExpandedByTheRuntimesLibrary) {
  writeFile(tmp_ / "vm.args", std::string("-Dprobe.fromfile=yes\n-cp ") + JAVA_PROBE_CLASSES + "\n");
  writeFile(tmp_ / "app.args", "alpha \"beta gamma\"\n--exit=3\n");
  ProcessResult result =
      reLaunch({"@" + (tmp_ / "vm.args"), "JavaProbe", "@" + (tmp_ / "app.args"), "last"});

  EXPECT_EQ(result.status, 3) << result.err;
  EXPECT_THAT(lines(result.out), Contains("property probe.fromfile=yes"));
  EXPECT_EQ(probeArguments(result.out),
            (std::vector<std::string>{"alpha", "beta gamma", "--exit=3", "last"}));
}

TEST_P(EntryJdkTest, AnUnknownOptionEndsWithTheRuntimesStatus) {
  // What the runtime's library makes of a bad vector is its own business;
  // the launcher hands back its result.
  ProcessResult result = reLaunch({"--no-such-option", "-cp", JAVA_PROBE_CLASSES, "JavaProbe"});
  EXPECT_EQ(result.status, 1);
  EXPECT_THAT(result.err, HasSubstr("--no-such-option"));
  EXPECT_EQ(result.out, "");
}

// On Linux the runtime's library re-executes the program in place when
// LD_LIBRARY_PATH names another runtime's virtual machine; the new image has
// to carry on with the same vector, on either road.
TEST_P(EntryJdkTest, TheNormalRoadUnderAnotherRuntimesLibraryPath) {
  if (!otherJdkPresent()) GTEST_SKIP() << "no other Java runtime at " << GetParam().otherServer;
  writeApplicationFindingThisJdk();
  ProbeReport report = expectTheSameWithTheOtherLibraryPath(
      [&](const Environment& changes) { return start({"one"}, changes); }, 7);
  EXPECT_EQ(report.arguments, (std::vector<std::string>{"--open", "one"}));
  EXPECT_THAT(report.vmOptions, Contains("-Dprobe.a=1"));
}

TEST_P(EntryJdkTest, TheReLaunchUnderAnotherRuntimesLibraryPath) {
  const std::vector<std::string> entries{"-Dprobe.b=2", "-cp", JAVA_PROBE_CLASSES, "JavaProbe",
                                         "first", "--exit=5"};
  if (!otherJdkPresent()) GTEST_SKIP() << "no other Java runtime at " << GetParam().otherServer;
  ProbeReport report = expectTheSameWithTheOtherLibraryPath(
      [&](const Environment& changes) { return reLaunch(entries, changes); }, 5);
  EXPECT_EQ(report.arguments, (std::vector<std::string>{"first", "--exit=5"}));
  EXPECT_EQ(report.vmOptions, (std::vector<std::string>{"-Dprobe.b=2"}));
}

const Jdk kJdks[] = {Jdk{"Jdk17", "/usr/lib/jvm/java-17-openjdk-amd64", "17.", 17,
                         "/usr/lib/jvm/temurin-25-jdk-amd64/lib/server"},
                     Jdk{"Jdk25", "/usr/lib/jvm/temurin-25-jdk-amd64", "25", 25,
                         "/usr/lib/jvm/java-17-openjdk-amd64/lib/server"}};

INSTANTIATE_TEST_SUITE_P(Runtimes, EntryJdkTest, ::testing::ValuesIn(kJdks),
                         [](const auto& info) { return std::string(info.param.name); });

// An application that restarts itself in place (execv of /proc/self/exe
// through JNI: same pid, the application's own arguments): every start must
// run the application again, whatever LD_LIBRARY_PATH holds, and only a
// re-execution by the runtime's library may forward a vector.
class EntryRestartTest : public ::testing::TestWithParam<Jdk> {
 protected:
  void SetUp() override {
    jdk_ = realJdk(GetParam().major);
    if (!jdk_) GTEST_SKIP() << "no Java runtime at " << GetParam().home << " on this machine";
    if (!std::filesystem::exists(std::string(JAVA_RESTART_CLASSES) + "/Restarter.class") ||
        !std::filesystem::exists(JAVA_RESTART_NATIVE))
      GTEST_SKIP() << "the restarting application was not built (no JDK 17 javac or headers)";
    makeDirectories(tmp_ / "Sample.app/Contents/MacOS");
    std::filesystem::copy_file(ZUN_CLIENT_PATH, program());
    makeRuntimeBundle(tmp_ / "runtimes/jdk.jdk", *jdk_);
    makeDirectories(tmp_ / "home");
  }

  std::string program() const { return tmp_ / "Sample.app/Contents/MacOS/zun-client"; }

  // The application restarts itself `restarts` times, each time after
  // putting `front` (when given) in front of LD_LIBRARY_PATH, or, `nested`,
  // starts its program once more in a new pid namespace.
  void writeApplication(int restarts, bool nested = false,
                        const std::optional<std::string>& front = std::nullopt) {
    using platform::PlistValue;
    PlistValue::List options{
        // Without performance data: two virtual machines of pid 1 would
        // share its file under /tmp.
        "-XX:-UsePerfData", "--enable-native-access=ALL-UNNAMED",
        std::string("-Drestart.native=") + JAVA_RESTART_NATIVE,
        "-Drestart.times=" + std::to_string(restarts),
        std::string("-Drestart.nested=") + (nested ? "true" : "false")};
    if (front) options.push_back("-Drestart.libraryPath=" + *front);
    writeSampleInfoPlist(tmp_ / "Sample.app",
                         {{"MainClass", "Restarter"},
                          {"ClassPath", JAVA_RESTART_CLASSES},
                          {"VMOptionArray", std::move(options)},
                          {"SearchSequence", PlistValue::List{"R" + (tmp_ / "runtimes/jdk.jdk")}}});
  }

  ProcessResult run(const std::vector<std::string>& vector, const std::string& libraryPath) {
    return runProcess(vector.front(), vector,
                      javaChildOptions(tmp_ / "home", {{"LD_LIBRARY_PATH", libraryPath}}));
  }

  // The application ran `starts` times in one process (pid `pid`, or any
  // when empty), the n-th time with n - 1 arguments "again".
  static void expectRuns(const std::string& out, int starts, std::string pid = "") {
    std::istringstream in(out);
    std::vector<std::string> runs;
    for (std::string line; std::getline(in, line);) runs.push_back(line);
    ASSERT_EQ(runs.size(), static_cast<std::size_t>(starts)) << out;
    if (pid.empty()) pid = runs[0].substr(4, runs[0].find(' ', 4) - 4);
    std::string expected = "run " + pid;
    for (const std::string& line : runs) {
      EXPECT_EQ(line, expected);
      expected += " again";
    }
  }

  TempDir tmp_;
  std::optional<RealJdk> jdk_;
};

TEST_P(EntryRestartTest, RestartsUnderALibraryPathNamingNoRuntime) {
  makeDirectories(tmp_ / "lib");
  makeDirectories(tmp_ / "plugin/lib");
  // Self-restarting applications and their wrappers often put a directory of
  // their own in front of LD_LIBRARY_PATH before they start again.
  for (const std::optional<std::string>& front :
       {std::optional<std::string>(), std::optional<std::string>(tmp_ / "plugin/lib")}) {
    writeApplication(1, false, front);
    for (const std::string& libraryPath : {tmp_ / "lib", tmp_ / "missing"}) {
      SCOPED_TRACE(libraryPath + (front ? " with " + *front + " in front" : ""));
      ProcessResult result = run({program()}, libraryPath);
      EXPECT_EQ(result.status, 11) << result.err;
      EXPECT_EQ(result.err, "");
      expectRuns(result.out, 2);
    }
  }
}

TEST_P(EntryRestartTest, RestartsThreeTimesUnderTheOtherJdksVirtualMachine) {
  const std::string other = GetParam().otherServer;
  if (!std::filesystem::exists(other + "/libjvm.so"))
    GTEST_SKIP() << "no other Java runtime at " << other;
  makeDirectories(tmp_ / "plugin/lib");
  for (const std::optional<std::string>& front :
       {std::optional<std::string>(), std::optional<std::string>(tmp_ / "plugin/lib")}) {
    SCOPED_TRACE(front ? *front + " in front" : "nothing in front");
    writeApplication(3, false, front);
    ProcessResult result = run({program()}, other);
    EXPECT_EQ(result.status, 13) << result.err;
    EXPECT_EQ(result.err, "");
    expectRuns(result.out, 4);
  }
}

// pid 1 of a pid namespace starts the program in another one, where it is
// pid 1 again, with the same environment.
TEST_P(EntryRestartTest, StartsInANestedPidNamespace) {
  if (runProcess("/usr/bin/unshare", {"/usr/bin/unshare", "--pid", "--fork", "/usr/bin/unshare",
                                      "--pid", "--fork", "/bin/true"})
          .status != 0)
    GTEST_SKIP() << "unshare cannot make nested pid namespaces here";
  writeApplication(0, true);
  ProcessResult result = run({"/usr/bin/unshare", "--pid", "--fork", program()}, tmp_ / "missing");
  EXPECT_EQ(result.status, 11) << result.err;
  EXPECT_EQ(result.err, "");
  expectRuns(result.out, 2, "1");
}

INSTANTIATE_TEST_SUITE_P(Runtimes, EntryRestartTest, ::testing::ValuesIn(kJdks),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zun::test
