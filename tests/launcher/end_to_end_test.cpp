// The whole launch, for real: zun-client in a sample application bundle
// searches fixture runtimes that link to this machine's JDKs, starts the
// sample application in the chosen one, and zun-client-cli talks to the
// running application over its socket.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/plist.h"
#include "support/bundle_fixture.h"
#include "support/fake_jli_recording.h"
#include "support/run_process.h"
#include "support/runtime_fixtures.h"
#include "support/temp_dir.h"

#ifndef SAMPLE_APP_DIR
// Empty when the build names no sample directory; SetUp then skips every test.
#define SAMPLE_APP_DIR ""
#endif
#ifndef ZUN_CLI_PATH
// Empty when the command-line client was not built; the serving test then skips itself.
#define ZUN_CLI_PATH ""
#endif

// Read by BackgroundProcess so the child starts from the test's own variables.
extern char** environ;

namespace zun {
namespace {

namespace fs = std::filesystem;
using platform::PlistValue;
using test::makeDirectories;
using test::ProcessOptions;
using test::ProcessResult;
using test::readFile;
using test::runProcess;
using test::TempDir;
using test::writeFile;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsSupersetOf;
using ::testing::Not;
using ::testing::StartsWith;
using Dict = PlistValue::Dictionary;
using List = PlistValue::List;
using Environment = std::map<std::string, std::optional<std::string>>;

// Bounds both the wait for the sample to start serving and the wait for it to exit.
constexpr auto kStartTimeout = std::chrono::seconds(60);

// What the sample application printed: its "key=value" lines, the repeated
// ones ("vm.option", "request") in order.
struct SampleReport {
  // For a repeated key the last value wins. "vm.option", "request" and every "arg."-prefixed key
  // instead keep all their values in output order.
  std::map<std::string, std::string> values;
  std::vector<std::string> vmOptions;
  std::vector<std::string> arguments;
  std::vector<std::string> requests;

  // Each line splits at its first "=", so a value may itself hold "="; lines without one are
  // skipped.
  explicit SampleReport(const std::string& output) {
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
      const auto eq = line.find('=');
      if (eq == std::string::npos) continue;
      const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
      if (key == "vm.option") vmOptions.push_back(value);
      else if (key == "request") requests.push_back(value);
      else if (key.rfind("arg.", 0) == 0) arguments.push_back(value);
      else values[key] = value;
    }
  }
  // A key the sample never printed reads "(not reported)", so a failed expectation shows that
  // rather than an empty text.
  std::string operator[](const std::string& key) const {
    auto it = values.find(key);
    return it == values.end() ? "(not reported)" : it->second;
  }
};

// std::getline drops a trailing empty part: "a::b" gives "a", "", "b", but "a:" gives only "a",
// and an empty text gives no parts.
std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(text);
  while (std::getline(in, part, separator)) parts.push_back(part);
  return parts;
}

// A process that runs while the test talks to it; killed if the test ends
// first.
class BackgroundProcess {
 public:
  // A change with a value sets the variable; one without a value removes it.
  BackgroundProcess(const std::vector<std::string>& arguments, const Environment& changes,
                    const std::string& outputPath) {
    std::map<std::string, std::string> merged;
    for (char** e = environ; *e; ++e) {
      std::string entry(*e);
      if (auto eq = entry.find('='); eq != std::string::npos)
        merged[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    for (const auto& [name, value] : changes) {
      if (value) merged[name] = *value;
      else merged.erase(name);
    }
    // env owns the strings envp points into, and args is a copy whose data() gives writable
    // pointers. Both must outlive the posix_spawn call.
    std::vector<std::string> env;
    for (const auto& [name, value] : merged) env.push_back(name + "=" + value);
    std::vector<char*> envp, argv;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = arguments;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    // Standard input reads /dev/null. Standard output goes to outputPath, truncated, and standard
    // error is duplicated onto it, so the polled file also holds any error text. The open must
    // precede the dup2.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outputPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    // posix_spawn takes args[0] as a path without searching PATH. On failure pid_ stays -1, so
    // running() is false and wait() returns no status.
    if (posix_spawn(&pid_, args[0].c_str(), &actions, nullptr, argv.data(), envp.data()) != 0)
      pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }

  // A child still running when the test ends early is killed and reaped, so no process or zombie
  // is left behind.
  ~BackgroundProcess() {
    if (running()) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  // Polls without blocking. Once the child is reaped its status is kept, since a second waitpid on
  // that id would find nothing.
  bool running() {
    if (pid_ <= 0 || status_) return false;
    int status;
    if (waitpid(pid_, &status, WNOHANG) == pid_) status_ = decode(status);
    return !status_;
  }

  // The exit status, or none when it is still running after the timeout.
  std::optional<int> wait(std::chrono::seconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (running() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return status_;
  }

 private:
  // A normal exit gives its exit code; a signal gives 128 plus its number, so SIGKILL gives 128 +
  // 9 = 137.
  static int decode(int status) {
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  pid_t pid_ = -1;
  std::optional<int> status_;
};

class EndToEndTest : public ::testing::Test {
 protected:
  // JDK 17 is required and JDK 25 optional. Without JDK 25 no jdk-25 runtime is made, so only the
  // search's second entry exists.
  void SetUp() override {
    if (std::string(SAMPLE_APP_DIR).empty() || !fs::exists(sampleJar()))
      GTEST_SKIP() << "the sample application was not built (needs the JDK 17 javac, protoc "
                      "and protobuf-java; run scripts/deps)";
    jdk17 = test::realJdk(17);
    if (!jdk17) GTEST_SKIP() << "JDK 17 is missing at /usr/lib/jvm/java-17-openjdk-amd64";
    jdk25 = test::realJdk(25);
    test::makeRuntimeBundle(runtime17, *jdk17);
    if (jdk25) test::makeRuntimeBundle(runtime25, *jdk25);

    makeDirectories(bundle + "/Contents/MacOS");
    makeDirectories(bundle + "/Contents/Java");
    // Copied into Contents/MacOS so the launcher runs from inside Sample.app; owner permissions
    // are added so it can be executed.
    fs::copy_file(ZUN_CLIENT_PATH, program);
    fs::permissions(program, fs::perms::owner_all, fs::perm_options::add);
    fs::copy_file(sampleJar(), bundle + "/Contents/Java/sample-app.jar");
    fs::copy_file(std::string(SAMPLE_APP_DIR) + "/protobuf.jar",
                  bundle + "/Contents/Java/protobuf.jar");
    // Lies beside the bundle, and its two options reappear as besideBundle=yes and -Xss2m in
    // expectTheConfiguredLaunch.
    writeFile(tmp / "Sample.vmoptions",
              "# read because it lies beside the bundle\n-Dsample.besideBundle=yes\n-Xss2m\n");

    // With LANG cleared by jvmEnvironment, this AppleLocale of de_CH is what the launch turns into
    // LANG=de_CH.UTF-8.
    makeDirectories(home + "/Library/Preferences");
    test::writePlist(home + "/Library/Preferences/.GlobalPreferences.plist",
                     PlistValue(Dict{{"AppleLocale", "de_CH"}}), test::PlistFormat::Binary);
  }

  static std::string sampleJar() { return std::string(SAMPLE_APP_DIR) + "/sample-app.jar"; }

  // SearchSequence lists the 25 runtime before 17. With maxVersion "17" the launch passes over 25
  // and takes 17, picking the "*17.*" options. With none it takes 25, which falls in "25-99" and
  // gives "25+". ClassPath's "*" expands to both copied jars.
  void writeInfo(std::optional<std::string> maxVersion) {
    Dict info{
        {"CFBundleName", "Sample"},
        {"CFBundleIdentifier", "org.example.sample"},
        {"CFBundleIconFile", "sample.icns"},
        {"kvn.allowPassthrough", true},
        {"JavaVM",
         Dict{{"MainClass", "sample.Main"},
              {"ClassPath", "$APP_PACKAGE/Contents/Java/*"},
              {"VMOptionArray", List{"-Xmx256m",
                                     "-Dsample.launcherDirectory=${launcher:sys.launcherDirectory}",
                                     "-Dsample.jvmHome=${launcher:sys.jvmHome}"}},
              {"VersionSpecificVMOptions",
               List{"*17.*", List{"-Dsample.versionSpecific=17"}, "25-99",
                    List{"-Dsample.versionSpecific=25+"}}},
              {"ArgumentArray", List{"--bundle", "$APP_PACKAGE"}},
              {"SearchSequence", List{"R" + runtime25, "R" + runtime17}}}}};
    if (maxVersion) info["kvn.maxVersion"] = *maxVersion;
    test::writePlist(bundle + "/Contents/Info.plist", PlistValue(info), test::PlistFormat::Binary);
  }

  // The environment of zun-client when it starts a real Java VM.
  Environment jvmEnvironment() const {
    // HOME points at the prepared preferences. LANG and KOLVANE_LOG carry no value, so the locale
    // comes from those preferences.
    Environment env{{"HOME", home}, {"LANG", std::nullopt}, {"KOLVANE_LOG", std::nullopt}};
#ifdef ZUN_SANITIZE_BUILD
    // The VM uses SIGSEGV for its own purposes (implicit null checks,
    // safepoints) and keeps memory until it exits; the sanitizer must leave
    // both alone in this child. The launcher's own code is checked by the
    // in-process tests.
    env["ASAN_OPTIONS"] = "handle_segv=0:detect_leaks=0:allow_user_segv_handler=1";
#endif
    return env;
  }

  // argv[0] is the copied program's path, the same file runProcess executes.
  ProcessResult launch(const std::vector<std::string>& arguments, Environment env) {
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    ProcessOptions options;
    options.environment = std::move(env);
    return runProcess(program, argv, options);
  }

  // The working and launcher directories are the bundle, jvmHome is the runtime's Contents/Home,
  // and the class path is sorted first because the wildcard's order is not checked.
  void expectTheConfiguredLaunch(const SampleReport& report, const std::string& runtime,
                                 const std::string& versionSpecific) {
    EXPECT_EQ(report["kvn.jreBundle"], runtime);
    EXPECT_EQ(report["kvn.ownBundlePath"], bundle);
    EXPECT_EQ(report["working.directory"], bundle);
    EXPECT_EQ(report["LANG"], "de_CH.UTF-8");
    std::vector<std::string> classPath = split(report["java.class.path"], ':');
    std::sort(classPath.begin(), classPath.end());
    EXPECT_THAT(classPath, ElementsAre(bundle + "/Contents/Java/protobuf.jar",
                                       bundle + "/Contents/Java/sample-app.jar"));
    EXPECT_EQ(report["property sample.launcherDirectory"], bundle);
    EXPECT_EQ(report["property sample.jvmHome"], runtime + "/Contents/Home");
    EXPECT_EQ(report["property sample.versionSpecific"], versionSpecific);
    EXPECT_EQ(report["property sample.besideBundle"], "yes");
    EXPECT_EQ(report["property sample.passthrough"], "on");
    // A superset with order left free, so further options from the launcher do not fail it.
    EXPECT_THAT(report.vmOptions,
                IsSupersetOf(std::vector<std::string>{
                    "-Xmx256m", "-Xss2m", "-Dsample.passthrough=on",
                    "-Dkvn.ownBundlePath=" + bundle, "-Dkvn.jreBundle=" + runtime}));
    for (const std::string& option : report.vmOptions)
      EXPECT_THAT(option, Not(StartsWith("-Xdock:"))) << "Linux runtimes refuse Dock options";
    // "--bundle" and the bundle path come first from ArgumentArray. The command line follows with
    // "-psn_0_42" dropped and the "-J" option moved to the VM options, while the "$APP_PACKAGE"
    // given on the command line stays literal.
    EXPECT_THAT(report.arguments, ElementsAre("--bundle", bundle, "plain argument",
                                              "$APP_PACKAGE", "--exit-status", "7"));
  }

  TempDir tmp;
  const std::string home = tmp / "home";
  const std::string bundle = tmp / "Sample.app";
  const std::string program = bundle + "/Contents/MacOS/zun-client";
  const std::string runtime17 = tmp / "runtimes/jdk-17.jdk";
  const std::string runtime25 = tmp / "runtimes/jdk-25.jdk";
  std::optional<test::RealJdk> jdk17, jdk25;
};

const std::vector<std::string> kArguments{"-psn_0_42", "-J-Dsample.passthrough=on",
                                          "plain argument", "$APP_PACKAGE", "--exit-status", "7"};

TEST_F(EndToEndTest, MaxVersion17StartsTheSampleInJava17) {
  writeInfo("17");
  Environment env = jvmEnvironment();
  // Turns on the launcher's log on standard error, which the last three checks read; "-psn_0_42"
  // never reaches a "cl arg:" line.
  env["KOLVANE_LOG"] = "yes";
  ProcessResult result = launch(kArguments, env);

  // "--exit-status 7" in kArguments makes the sample exit with 7.
  EXPECT_EQ(result.status, 7) << "the application's exit status is the launcher's\n" << result.err;
  SampleReport report(result.out);
  EXPECT_THAT(report["java.version"], StartsWith("17.")) << result.out << result.err;
  expectTheConfiguredLaunch(report, runtime17, "17");
  EXPECT_THAT(result.err, HasSubstr("cl arg: plain argument "));
  EXPECT_THAT(result.err, Not(HasSubstr("cl arg: -psn_0_42")));
  EXPECT_THAT(result.err, HasSubstr("using version specific options " + jdk17->version +
                                    " *17.* (-Dsample.versionSpecific=17)"));
}

TEST_F(EndToEndTest, WithoutMaxVersionTheSampleRunsInJava25) {
  if (!jdk25) GTEST_SKIP() << "JDK 25 is missing at /usr/lib/jvm/temurin-25-jdk-amd64";
  writeInfo(std::nullopt);
  ProcessResult result = launch(kArguments, jvmEnvironment());

  EXPECT_EQ(result.status, 7) << result.err;
  SampleReport report(result.out);
  EXPECT_THAT(report["java.version"], StartsWith("25")) << result.out << result.err;
  expectTheConfiguredLaunch(report, runtime25, "25+");
}

TEST_F(EndToEndTest, ClientRunsAllSixCommandsAgainstTheServingSample) {
  if (std::string(ZUN_CLI_PATH).empty()) GTEST_SKIP() << "zun-client-cli was not built";
  writeInfo("17");
  // The socket lies under the sample's HOME, and each client run below gets the same HOME.
  const std::string socket = home + "/.ZUN/Client/zun-client-cli.sock";
  const std::string output = tmp / "sample.out";
  // "--requests 7" matches the seven exchanges below, after which the sample stops with status 0
  // and removes its socket.
  BackgroundProcess sample({program, "--serve", "--requests", "7"}, jvmEnvironment(), output);

  // Stops at "serving=" in the output, at the sample's exit, or at the timeout; the socket must
  // exist before any exchange.
  const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
  while (readFile(output).find("serving=") == std::string::npos && sample.running() &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(fs::exists(socket)) << "the sample does not serve its socket:\n" << readFile(output);

  struct Exchange {
    std::vector<std::string> arguments;
    int status;
    std::string out, err;
  } exchanges[] = {
      {{"legacy-status"}, 0, "running; active identity alice; session valid\n", ""},
      {{"legacy-get-identity", "--login-id", "bob", "--authenticate"}, 0, "bob: Bob Example\n",
       ""},
      {{"legacy-get-identities"}, 0, "alice\nbob\n", ""},
      {{"legacy-get-active-identity"}, 0, "alice\n", ""},
      {{"legacy-set-active-identity", "--login-id", "bob"}, 0, "active identity bob\n", ""},
      {{"legacy-invalidate-session"}, 0, "session of bob invalidated\n", ""},
      {{"legacy-get-identity", "--login-id", "nobody"}, 3, "",
       "ZUN Client CLI failed with error: no identity with login id \"nobody\"\n"},
  };
  for (const Exchange& e : exchanges) {
    std::vector<std::string> argv{ZUN_CLI_PATH};
    argv.insert(argv.end(), e.arguments.begin(), e.arguments.end());
    ProcessOptions options;
    options.environment = {{"HOME", home}};
    ProcessResult result = runProcess(ZUN_CLI_PATH, argv, options);
    EXPECT_EQ(result.status, e.status) << e.arguments[0] << "\n" << result.err;
    EXPECT_EQ(result.out, e.out) << e.arguments[0];
    EXPECT_EQ(result.err, e.err) << e.arguments[0];
  }

  // wait returns no status on timeout, so a sample that keeps running fails here with its output
  // shown.
  EXPECT_EQ(sample.wait(kStartTimeout), 0) << readFile(output);
  SampleReport report(readFile(output));
  // What the Java side decoded: the optional fields arrive exactly when the
  // client sets them, false included.
  EXPECT_THAT(report.requests,
              ElementsAre("REQUEST_TYPE_LEGACY_STATUS -> result 0",
                          "REQUEST_TYPE_LEGACY_GET_IDENTITY login_id=bob -> result 0",
                          "REQUEST_TYPE_LEGACY_GET_IDENTITIES -> result 0",
                          "REQUEST_TYPE_LEGACY_GET_ACTIVE_IDENTITY -> result 0",
                          "REQUEST_TYPE_LEGACY_SET_ACTIVE_IDENTITY login_id=bob "
                          "authenticate=false -> result 0",
                          "REQUEST_TYPE_LEGACY_INVALIDATE_SESSION -> result 0",
                          "REQUEST_TYPE_LEGACY_GET_IDENTITY login_id=nobody -> result 3"));
  EXPECT_THAT(report["java.version"], StartsWith("17."));
  EXPECT_FALSE(fs::exists(socket)) << "the sample removes its socket when it stops";
}

// The worked example of the launch parameters, as the runtime's launcher
// library receives it from the real program on Linux: no Dock options.
TEST_F(EndToEndTest, WorkedExampleReachesTheLaunchFunctionWithoutDockOptions) {
  // The fixture runtime reports 17.0.2, and its lib/libjli.so links to the fake launcher library,
  // which records its calls to the file named by FAKE_JLI_RECORD.
  const std::string runtime = tmp / "Library/Java/JavaVirtualMachines/jdk-17.jdk";
  test::RuntimeBundle fixture;
  fixture.jvmVersion = "17.0.2";
  test::makeRuntimeBundle(runtime, fixture);
  makeDirectories(runtime + "/Contents/Home/lib");
  fs::create_symlink(test::fakeJliLibrary("full"), runtime + "/Contents/Home/lib/libjli.so");
  // Removed so the besideBundle options do not enter the recorded arguments.
  fs::remove(tmp / "Sample.vmoptions");
  // Linux has no /Library/Java/JavaVirtualMachines to search.
  const Dict info = test::workedExampleInfo({{"SearchSequence", List{"R" + runtime}}});
  test::writePlist(bundle + "/Contents/Info.plist", PlistValue(info), test::PlistFormat::Binary);
  const std::string record = tmp / "jli.record";

  ProcessResult result =
      launch({"-psn_0_1234", "-J-Dtrace=on", "report.txt"},
             {{"HOME", home}, {"LANG", std::nullopt}, {"FAKE_JLI_RECORD", record}});

  EXPECT_EQ(result.status, 0) << result.err;
  std::vector<test::FakeJliCall> calls = test::readFakeJliCalls(record);
  // One call, with argc = 10 and a null end after it: the program, six VM options, the main class
  // and two application arguments. The passthrough "-Dtrace=on" sits between the two kvn
  // properties, and "-psn_0_1234" is gone.
  ASSERT_EQ(calls.size(), 1u) << result.err;
  EXPECT_EQ(calls[0].argc, 10);
  EXPECT_THAT(calls[0].argv.back(), std::nullopt);
  EXPECT_THAT(calls[0].arguments(),
              ElementsAre(program, "-Xmx512m", "-XX:+UseG1GC",
                          "-Djava.class.path=" + bundle + "/Contents/Java/app.jar",
                          "-Dkvn.ownBundlePath=" + bundle, "-Dtrace=on",
                          "-Dkvn.jreBundle=" + runtime, "sample.Main", "--open", "report.txt"));
  EXPECT_EQ(calls[0].workingDirectory, bundle);
  EXPECT_EQ(calls[0].environment["LANG"], "de_CH.UTF-8");
}

}  // namespace
}  // namespace zun
