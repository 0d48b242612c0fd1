// The runtime search as the real program runs it: zun-client copied into a
// fixture application bundle, whose own runtime cannot be expanded.

#include <fcntl.h>
#include <gmock/gmock.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "support/fake_jli_recording.h"
#include "support/run_process.h"
#include "support/runtime_fixtures.h"
#include "support/temp_dir.h"

namespace zun {
namespace {

using ::testing::AllOf;
using ::testing::ContainsRegex;
using ::testing::HasSubstr;
using ::testing::Not;

namespace fs = std::filesystem;

// The user and group id that runClientAs switches to; the same number is passed to setgid and
// setuid.
constexpr uid_t kNobody = 65534;

// Each test gets a fresh temporary tree holding its own copy of the client inside Sample.app.
class RuntimeSearchProcessTest : public ::testing::Test {
 protected:
  // Builds the bundle the client runs from: a copy of the built client at Contents/MacOS, a
  // property list naming the main class, localized texts for the two notices the tests expect, and
  // an own runtime at Contents/Resources/jre.bundle with version 17.0.1. It uses home, app and
  // own, which are initialized before this body runs.
  RuntimeSearchProcessTest() {
    test::makeDirectories(home);
    const std::string client = app + "/Contents/MacOS/zun-client";
    test::makeDirectories(app + "/Contents/MacOS");
    fs::copy_file(ZUN_CLIENT_PATH, client);
    test::writeInfoPlist(app + "/Contents/Info.plist",
                         {{"CFBundleName", "Sample"},
                          {"CFBundleIdentifier", "com.example.sample"},
                          {"JavaVM", "<dict><key>MainClass</key><string>Main</string></dict>"}});
    // The internal-error text has a %@ slot, which the first test expects to be filled with the
    // failure reason.
    test::writeFile(app + "/Contents/Resources/en.lproj/Localizable.strings",
                    "\"tirsel.InternalError\" = \"Internal error: %@\";\n"
                    "\"NonWritablePackDir\" = \"The runtime folder cannot be written.\";\n");
    test::RuntimeBundle bundle;
    bundle.jvmVersion = "17.0.1";
    test::makeRuntimeBundle(own, bundle);
  }

  // HOME lies inside the temporary tree.
  test::ProcessResult runClient() {
    test::ProcessOptions options;
    options.environment = {{"HOME", home}, {"KOLVANE_LOG", "yes"}};
    return test::runProcess(app + "/Contents/MacOS/zun-client", {}, options);
  }

  // Runs the client as an unprivileged user: fork, drop root, exec.
  test::ProcessResult runClientAs(uid_t user) {
    const std::string client = app + "/Contents/MacOS/zun-client";
    const std::string errPath = temp / "out/stderr.txt";
    // The child gets only this environment through execve; PATH is set because nothing is
    // inherited.
    std::vector<std::string> env = {"HOME=" + home, "KOLVANE_LOG=yes", "PATH=/usr/bin:/bin"};
    // Sanitizer settings are forwarded so that an instrumented client keeps the test run's
    // options.
    if (const char* asan = std::getenv("ASAN_OPTIONS"))
      env.push_back(std::string("ASAN_OPTIONS=") + asan);
    if (const char* ubsan = std::getenv("UBSAN_OPTIONS"))
      env.push_back(std::string("UBSAN_OPTIONS=") + ubsan);
    std::vector<char*> envp;
    for (auto& entry : env) envp.push_back(entry.data());
    envp.push_back(nullptr);
    char* argv[] = {const_cast<char*>(client.c_str()), nullptr};

    // Flushes stdio buffers so that output still pending in the parent is not written a second
    // time by the child.
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
      // Started in the temporary tree: the test's own directory may lie in
      // a private checkout that the user cannot reach.
      if (chdir(temp.path().c_str()) != 0) _exit(124);
      // The supplementary groups and the group must be dropped before the user id, since a process
      // that has given up root can no longer change them. The exit codes 124 to 127 tell which
      // step of the child failed.
      if (setgroups(0, nullptr) != 0 || setgid(user) != 0 || setuid(user) != 0) _exit(126);
      // Opened after the switch, so the unprivileged user must be able to create it; the test
      // makes the out directory writable for that.
      int fd = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (fd < 0) _exit(125);
      dup2(fd, STDERR_FILENO);
      execve(client.c_str(), argv, envp.data());
      _exit(127);
    }
    int status = 0;
    // Retried on EINTR so that an interrupted wait does not lose the child's status.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    test::ProcessResult result;
    // A child ended by a signal reports 128 plus the signal number, as a shell does; SIGKILL (9)
    // gives 137.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    // Only standard error is captured; the child's standard output is inherited.
    result.err = test::readFile(errPath);
    return result;
  }

  // Declared first because the members after it build their paths from it.
  test::TempDir temp;
  std::string home = temp / "home";
  std::string app = temp / "Sample.app";
  // own is the runtime shipped inside the application; runtimeHome is where packed jars lie and
  // where the unpacker is run.
  std::string own = app + "/Contents/Resources/jre.bundle";
  std::string runtimeHome = own + "/Contents/Home";
  // The unpack tool records each run's arguments here, and recordedRuns reads them back.
  std::string record = temp / "runs.txt";
};

// A .pack file in the own runtime's home makes the launcher expand it, and the tool is told to
// fail on it. The client must then show the internal-error notice and end with status 1, without
// falling back to a search or loading a library.
TEST_F(RuntimeSearchProcessTest, FailedExpansionShowsTheInternalErrorAndEnds) {
  test::writeFile(runtimeHome + "/lib/a.jar.pack", "packed");
  test::UnpackTool tool;
  tool.recordPath = record;
  tool.failOn = "a.jar.pack";
  test::writeUnpackTool(runtimeHome, tool);

  test::ProcessResult result = runClient();

  EXPECT_EQ(result.status, 1);
  EXPECT_THAT(
      result.err,
      AllOf(ContainsRegex("-\\[Launcher findJavaBundle:\\] \\[Line [0-9]+\\] Running unpacker on "
                          "file://" +
                          runtimeHome + "/\n"),
            ContainsRegex("\\+\\[Unpacker unpack:withProgress:\\] \\[Line [0-9]+\\] "
                          "Unpack task failed\\.\n"),
            HasSubstr("zun-client notice: Sample\nInternal error: could not run unpack200\n"),
            Not(HasSubstr("no suitable JRE")), Not(HasSubstr("load library"))));
  // Exactly one run is expected, with -r, the packed file and the jar it would produce.
  EXPECT_EQ(test::recordedRuns(record),
            std::vector<std::string>{"[-r][" + runtimeHome + "/lib/a.jar.pack][" + runtimeHome +
                                     "/lib/a.jar]"});
  // The launcher's test directory must not remain in the home after the failure.
  EXPECT_FALSE(fs::exists(runtimeHome + "/_kvn_testdir"));
}

// The tool is not told to fail here; running as nobody, the client cannot write the jar into the
// home. The launcher must report the folder as not writable instead of an internal error and leave
// the packed file in place.
TEST_F(RuntimeSearchProcessTest, FailedExpansionOfAHomeThatCannotBeWritten) {
  if (geteuid() != 0)
    GTEST_SKIP() << "needs root to run the client as the unprivileged user nobody";
  test::writeFile(runtimeHome + "/lib/a.jar.pack", "packed");
  // The stand-in fails as the real tool would: it cannot write the jar.
  test::UnpackTool tool;
  tool.recordPath = record;
  test::writeUnpackTool(runtimeHome, tool);
  // nobody may read and run everything here, but write only the record and
  // its standard error.
  fs::permissions(temp.path(), fs::perms::owner_all | fs::perms::group_read |
                                   fs::perms::group_exec | fs::perms::others_read |
                                   fs::perms::others_exec);
  test::writeFile(record, "");
  // The record becomes 0666 so that the tool, running as nobody, can write to it.
  fs::permissions(record, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                              fs::perms::group_write | fs::perms::others_read |
                              fs::perms::others_write);
  test::makeDirectories(temp / "out");
  // runClientAs creates its standard-error file in this directory, so the directory is open to
  // all.
  fs::permissions(temp / "out", fs::perms::all);

  test::ProcessResult result = runClientAs(kNobody);

  EXPECT_EQ(result.status, 1) << result.err;
  EXPECT_THAT(result.err,
              AllOf(HasSubstr("Unpack task failed.\n"),
                    HasSubstr("zun-client notice: Sample\nThe runtime folder cannot be written.\n"),
                    Not(HasSubstr("Internal error"))));
  EXPECT_TRUE(fs::exists(runtimeHome + "/lib/a.jar.pack"));
  EXPECT_FALSE(fs::exists(runtimeHome + "/_kvn_testdir"));
}

TEST_F(RuntimeSearchProcessTest, RefusedOwnRuntimeIsNotReplaced) {
  auto jdk17 = test::realJdk(17);
  if (!jdk17) GTEST_SKIP() << "JDK 17 is not installed at /usr/lib/jvm/java-17-openjdk-amd64";
  // No version: the check refuses the own runtime, and the acceptable one the
  // search sequence names is never tried.
  fs::remove_all(own);
  test::RuntimeBundle bundle;
  test::makeRuntimeBundle(own, bundle);
  test::makeRuntimeBundle(temp / "jdk17.jdk", *jdk17);
  // The rewritten property list has no identifier and a single R search entry naming the JDK 17
  // bundle, which must stay untried.
  test::writeInfoPlist(app + "/Contents/Info.plist",
                       {{"CFBundleName", "Sample"},
                        {"JavaVM",
                         "<dict><key>MainClass</key><string>Main</string>"
                         "<key>SearchSequence</key><array><string>R" +
                             temp / "jdk17.jdk" + "</string></array></dict>"}});

  test::ProcessResult result = runClient();

  EXPECT_EQ(result.status, 1);
  // The unpacker still runs on the own home, then the check refuses that runtime and the launch
  // ends with the minimum-version notice. The fixture's strings file has no entry for that key, so
  // the key itself is shown.
  EXPECT_THAT(result.err,
              AllOf(HasSubstr("Running unpacker on file://" + runtimeHome + "/\n"),
                    Not(HasSubstr("search sequence")),
                    Not(HasSubstr("checking directory")), HasSubstr("no suitable JRE found."),
                    HasSubstr("zun-client notice: Sample\nAppleJavaMinVersionError")));
}

// A relative runtime path names the runtime relative to the working
// directory of the search; the launch moves to the bundle before it loads the
// library, so the runtime must be named there by its absolute path.
TEST_F(RuntimeSearchProcessTest, RelativeRuntimeIsLoadedFromWhereItWasChecked) {
  auto jdk17 = test::realJdk(17);
  if (!jdk17) GTEST_SKIP() << "JDK 17 is not installed at /usr/lib/jvm/java-17-openjdk-amd64";
  if (!fs::exists(std::string(JAVA_PROBE_CLASSES) + "/JavaProbe.class"))
    GTEST_SKIP() << "the Java probe class was not built (no JDK 17 javac)";
  // The own runtime is removed so that the search goes on to the candidate each case names.
  fs::remove_all(own);
  const std::string start = temp / "start";
  // The empty base directory leads to .kolvane under the start directory; its jre entry links
  // straight to a real JDK home, not to a bundle.
  test::makeDirectories(start + "/.kolvane");
  const std::string probe = std::string("<key>MainClass</key><string>JavaProbe</string>"
                                        "<key>ClassPath</key><string>") +
                            JAVA_PROBE_CLASSES + "</string>";
  // In both cases the relative name must reach the launch as an absolute path under start. The
  // library paths differ because a home reached directly has lib/libjli.so at its top, while a
  // bundle has it under Contents/Home.
  const struct {
    const char* name;
    std::vector<std::pair<std::string, std::string>> entries;
    std::string runtime;  // as the launch must name it
    std::string library;
  } cases[] = {
      {"empty base directory",
       {{"kvn.baseDir", ""}, {"JavaVM", "<dict>" + probe + "</dict>"}},
       start + "/.kolvane/jre",
       start + "/.kolvane/jre/lib/libjli.so"},
      {"relative R entry",
       {{"JavaVM", "<dict>" + probe +
                       "<key>SearchSequence</key><array><string>Rrt.jdk</string></array></dict>"}},
       start + "/rt.jdk",
       start + "/rt.jdk/Contents/Home/lib/libjli.so"},
  };
  fs::create_directory_symlink(jdk17->home, start + "/.kolvane/jre");
  test::makeRuntimeBundle(start + "/rt.jdk", *jdk17);

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto entries = c.entries;
    entries.insert(entries.begin(), {"CFBundleName", "Sample"});
    test::writeInfoPlist(app + "/Contents/Info.plist", entries);
    test::ProcessOptions processOptions;
    // Relative names resolve against start, while the probe's user.dir shows that the launch
    // itself runs in the bundle.
    processOptions.workingDirectory = start;
    processOptions.environment = {{"HOME", home}, {"KOLVANE_LOG", "yes"}};
    test::setJavaChildEnvironment(processOptions.environment);
    test::ProcessResult result =
        test::runProcess(app + "/Contents/MacOS/zun-client", {}, processOptions);

    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_THAT(result.err,
                AllOf(ContainsRegex("\\[Line [0-9]+\\] load library " + c.library + "\\.\n"),
                      Not(HasSubstr("Could not load JRE"))));
    // The probe class prints system properties: kvn.jreBundle must be the absolute path, java.home
    // the real JDK, and user.dir the application bundle.
    EXPECT_THAT(result.out, AllOf(HasSubstr("property kvn.jreBundle=" + c.runtime + "\n"),
                                  HasSubstr("property java.home=" + jdk17->home + "\n"),
                                  HasSubstr("property user.dir=" + app + "\n")));
  }
}

// Started from a directory that was removed after it was entered: the
// working directory has no name any more, yet a relative path may still reach
// files from it ("../rt" leads out of it). The launch changes into the bundle
// before it loads the runtime, where the same relative path names another
// runtime: JDK 17 beside the removed directory, JDK 25 beside the bundle. A
// relative candidate is therefore not looked at, and neither runtime runs.
TEST_F(RuntimeSearchProcessTest, RelativeRuntimeFromARemovedWorkingDirectoryIsNotFound) {
  auto jdk17 = test::realJdk(17);
  auto jdk25 = test::realJdk(25);
  if (!jdk17 || !jdk25) GTEST_SKIP() << "needs both JDK 17 and JDK 25 under /usr/lib/jvm";
  if (!fs::exists(std::string(JAVA_PROBE_CLASSES) + "/JavaProbe.class"))
    GTEST_SKIP() << "the Java probe class was not built (no JDK 17 javac)";
  // The own runtime is removed so that only the relative candidates remain.
  fs::remove_all(own);
  // Seen from the removed directory temp/a/gone, and from the bundle.
  const std::string started = temp / "a", launched = temp.path();
  test::makeRuntimeBundle(started + "/rt/jdk.jdk", *jdk17);
  test::makeRuntimeBundle(launched + "/rt/jdk.jdk", *jdk25);
  test::makeDirectories(started + "/.kolvane");
  test::makeDirectories(launched + "/.kolvane");
  fs::create_directory_symlink(jdk17->home, started + "/.kolvane/jre");
  fs::create_directory_symlink(jdk25->home, launched + "/.kolvane/jre");

  const std::string probe = std::string("<key>MainClass</key><string>JavaProbe</string>"
                                        "<key>ClassPath</key><string>") +
                            JAVA_PROBE_CLASSES + "</string>";
  // Wraps one search-sequence entry in a JavaVM dictionary together with the probe.
  const auto searching = [&](const std::string& entry) {
    return "<dict>" + probe + "<key>SearchSequence</key><array><string>" + entry +
           "</string></array></dict>";
  };
  const struct {
    const char* name;
    std::vector<std::pair<std::string, std::string>> entries;
    // The relative path that the log must name as skipped.
    std::string notLookedAt;
  } cases[] = {
      {"relative R entry", {{"JavaVM", searching("R../rt/jdk.jdk")}}, "../rt/jdk.jdk"},
      {"relative E value", {{"JavaVM", searching("ERUNTIME")}}, "../rt/jdk.jdk"},
      {"relative base directory",
       {{"kvn.baseDir", ".."}, {"JavaVM", "<dict>" + probe + "</dict>"}},
       "../.kolvane/jre.bundle"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto entries = c.entries;
    // The maximum 17.9 keeps JDK 25 out, so empty output also shows that JDK 17 was not run from
    // the removed directory's side.
    entries.insert(entries.begin(), {{"CFBundleName", "Sample"}, {"kvn.maxVersion", "17.9"}});
    test::writeInfoPlist(app + "/Contents/Info.plist", entries);
    // Recreated for each case because the shell command removes it.
    test::makeDirectories(started + "/gone");
    test::ProcessOptions options;
    options.workingDirectory = temp.path();
    // RUNTIME carries the relative path that the E entry takes its value from.
    options.environment = {{"HOME", home}, {"KOLVANE_LOG", "yes"}, {"RUNTIME", "../rt/jdk.jdk"}};
    test::setJavaChildEnvironment(options.environment);

    // The shell enters a/gone, removes it and execs the client given as $0, so the client starts
    // in a directory that no longer exists.
    test::ProcessResult result =
        test::runProcess("/bin/sh",
                         {"/bin/sh", "-c", "cd a/gone && rmdir ../gone && exec \"$0\"",
                          app + "/Contents/MacOS/zun-client"},
                         options);

    // Status 1 with no standard output means the probe never ran, under either JDK.
    EXPECT_EQ(result.status, 1) << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_THAT(result.err,
                AllOf(ContainsRegex("\\[Line [0-9]+\\] relative path " + c.notLookedAt +
                                    " not looked at: the working directory cannot be named\n"),
                      HasSubstr("no suitable JRE found.\n"), Not(HasSubstr("check returned")),
                      Not(HasSubstr("Running unpacker")), Not(HasSubstr("load library")),
                      // The notice, or with kvn.baseDir the line that says
                      // its text was not found there.
                      HasSubstr("AppleJavaMinVersionError")));
  }
}

}  // namespace
}  // namespace zun
