/*
 * Checks how Launcher picks a public runtime. The vendor's browser plug-in under the system root
 * is looked at first, and the installed runtime bundles are listed and checked newest first only
 * when the plug-in is missing, foreign or refused; findDirectoryJavaBundle and
 * compareJdkDirectories are also tested on their own. The fixture injects a platform whose system
 * root and main bundle lie in temporary directories and whose system log fills logLines, so no
 * real location is read. publicLines keeps the log lines of findPublicJavaBundle without their
 * prefix, which lets each test assert the exact order of steps. Results are read from the
 * launcher's fields and from the global launchJavaVersion, which is reset before each search.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <regex>

#include "launcher.h"
#include "platform/platform.h"
#include "support/runtime_fixtures.h"
#include "support/temp_dir.h"

namespace zun {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;

// The escaped brackets match the method name literally, and the Line tag accepts any number, so
// the expectations do not depend on where the launcher's log call sits.
constexpr const char* kPublicPrefix =
    "-\\[Launcher findPublicJavaBundle:minVersion:maxVersion:requiredVmIdPrefix:allowBeta:\\] "
    "\\[Line [0-9]+\\] ";

// Fixture runtimes under an injected system root; the real locations are
// never touched.
class RuntimeLocationsTest : public ::testing::Test {
 protected:
  RuntimeLocationsTest() {
    // The tests read their results from log lines; the final 1 replaces any value already in the
    // environment.
    setenv("KOLVANE_LOG", "yes", 1);
    // launchJavaVersion is global and outlives each test, so a version accepted by an earlier test
    // would otherwise satisfy the ASSERT_NE checks.
    launchJavaVersion = nullptr;
  }

  // Called from the initializer of the platform member. The log lambda captures this, so the
  // returned Platform must not be used after the fixture is gone.
  platform::Platform testPlatform() {
    platform::Platform p;
    // Every location the launcher builds under the system root, such as
    // Library/Java/JavaVirtualMachines, lands inside this temporary directory.
    p.systemRoot = root.path();
    // DirectoryCandidate expects $APP_PACKAGE to expand to this path, so
    // $APP_PACKAGE/Contents/jdk17 becomes temp/Sample.app/Contents/jdk17.
    p.mainBundlePath = temp / "Sample.app";
    p.systemLog = [this](const std::string& line) { logLines.push_back(line); };
    return p;
  }

  std::string plugin() const { return root / "Library/Internet Plug-Ins/JavaAppletPlugin.plugin"; }
  std::string installed() const { return root / "Library/Java/JavaVirtualMachines"; }
  std::string installed(const std::string& name) const { return installed() + "/" + name; }

  // Without the empty bin/java file under Contents/Home, the plug-in is passed over without even
  // its JRE line, as PluginWithoutItsLauncherOrBundleIsSkippedSilently asserts.
  void makePlugin(test::RuntimeBundle bundle, bool withLauncher = true) {
    test::makeRuntimeBundle(plugin(), bundle);
    if (withLauncher) test::writeFile(plugin() + "/Contents/Home/bin/java", "");
  }

  // Only the JVM version is set; the bundle's other properties are whatever makeRuntimeBundle
  // gives by default.
  void makeInstalled(const std::string& name, const std::string& version) {
    test::RuntimeBundle bundle;
    bundle.jvmVersion = version;
    test::makeRuntimeBundle(installed(name), bundle);
  }

  // The log lines of one operation, without their prefix.
  std::vector<std::string> publicLines() const {
    std::vector<std::string> lines;
    for (const auto& line : logLines) {
      std::smatch match;
      // Static, so the pattern is compiled once for all calls.
      static const std::regex prefix(kPublicPrefix);
      // regex_search finds the first occurrence anywhere in the line, and the position check drops
      // lines where the prefix appears later. The pushed suffix is the text after the prefix.
      if (std::regex_search(line, match, prefix) && match.position(0) == 0)
        lines.push_back(match.suffix());
    }
    return lines;
  }

  // A check without a bundle to open writes only checkBundleVersion's line.
  bool checkRan() const {
    // A line of either method at the very start counts as evidence that a version check ran;
    // starts_with needs C++20.
    return std::any_of(logLines.begin(), logLines.end(), [](const std::string& line) {
      return line.starts_with("-[Launcher checkJavaVersion:") ||
             line.starts_with("-[Launcher checkBundleVersion:");
    });
  }

  // Holds the application bundle given as mainBundlePath.
  test::TempDir temp;
  // The injected system root; plugin() and installed() build their paths under it.
  test::TempDir root;
  std::vector<std::string> logLines;
  // Declared after temp, root and logLines because its initializer calls testPlatform, which reads
  // the first two and captures the third, and members initialize in declaration order. launcher
  // follows it, so the launcher is built while this platform is in place.
  platform::ScopedPlatform platform{testPlatform()};
  Launcher launcher;
};

// Each case meets the vendor test in a different way. The first two have an identifier beginning
// with the vendor's prefix, the second being exactly that prefix; the last two have another
// identifier or none, with an info string that contains the vendor's name. Each case must be
// accepted and stop the search before the installed runtimes are listed.
TEST_F(RuntimeLocationsTest, PluginOfTheVendorIsAcceptedAndEndsTheSearch) {
  struct Case {
    const char* identifier;  // nullptr: none
    const char* infoString;
  } cases[] = {
      {"com.oracle.java.JavaAppletPlugin", nullptr},
      {"com.oracle", "Java Plug-in"},
      {"com.example.plugin", "Java 8 Update 131 build 11 by Oracle"},
      {nullptr, "Oracle Java"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.identifier ? c.identifier : "(no identifier)");
    // Each case gets its own root, scoped platform and launcher, because every case writes a
    // different property list at the same relative path. The launcher is created after the scoped
    // platform so that it sees caseRoot.
    test::TempDir caseRoot;
    platform::Platform p = testPlatform();
    p.systemRoot = caseRoot.path();
    platform::ScopedPlatform scoped(p);
    Launcher fresh;
    launchJavaVersion = nullptr;
    logLines.clear();
    const std::string pluginPath = caseRoot / "Library/Internet Plug-Ins/JavaAppletPlugin.plugin";
    test::RuntimeBundle bundle;
    bundle.identifier = c.identifier ? std::optional<std::string>(c.identifier) : std::nullopt;
    bundle.infoString = c.infoString ? std::optional<std::string>(c.infoString) : std::nullopt;
    bundle.bundleVersion = "1.8.131.11";  // the plug-in's form: no JVMVersion
    test::makeRuntimeBundle(pluginPath, bundle);
    test::writeFile(pluginPath + "/Contents/Home/bin/java", "");
    // An acceptable installed runtime that must not even be listed.
    test::RuntimeBundle other;
    other.jvmVersion = "17.0.1";
    test::makeRuntimeBundle(caseRoot / "Library/Java/JavaVirtualMachines/jdk-17.jdk", other);

    // Minimum and maximum "1.8" bracket the plug-in's version; no identifier prefix is required
    // and betas are refused.
    fresh.findPublicJavaBundle("1.8", "1.8", std::nullopt, false);

    ASSERT_NE(launchJavaVersion, nullptr);
    EXPECT_STREQ(launchJavaVersion, "1.8.131.11");
    EXPECT_EQ(fresh.javaBundlePath, pluginPath);
    EXPECT_TRUE(fresh.pluginUsed);
    ASSERT_TRUE(fresh.javaBundle);
    EXPECT_EQ(fresh.javaBundle->bundlePath(), pluginPath);
    EXPECT_EQ(fresh.javaVersion, "1.8.131.11");
    EXPECT_EQ(fresh.javaMajorVersion, 8);
    // A property the plug-in lacks is logged as (null) in its slot, so the first case's line ends
    // in "(null)" followed by its identifier.
    std::string none = "(null)";
    // Exactly two lines are expected. No JDKs line follows, because the search stops at the
    // accepted plug-in.
    EXPECT_THAT(publicLines(),
                ElementsAre("JRE " + pluginPath + " " + (c.infoString ? c.infoString : none) + " " +
                                (c.identifier ? c.identifier : none),
                            "Oracle JRE " + pluginPath));
  }
}

// Neither case passes the vendor test, so the plug-in is logged and then left unchecked. The
// installed-runtimes directory is never created here, which is why no JDKs line follows.
TEST_F(RuntimeLocationsTest, PluginOfAnotherVendorGetsNoCheck) {
  struct Case {
    const char* identifier;
    const char* infoString;
  } cases[] = {
      // The vendor's prefix is tested, not its name; the info string's name
      // is case-sensitive.
      {"com.example.Oracle", "Java by oracle"},
      // The vendor's prefix only further on in the identifier.
      {"org.example.com.oracle", "Java"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.identifier);
    test::RuntimeBundle bundle;
    bundle.identifier = c.identifier;
    bundle.infoString = c.infoString;
    bundle.bundleVersion = "1.8.131.11";
    // Writes into the fixture's shared root, replacing the previous case's property list; the
    // launcher is made afterwards.
    makePlugin(bundle);
    Launcher fresh;
    launchJavaVersion = nullptr;
    logLines.clear();

    // With no bounds and betas allowed, nothing but the vendor test can refuse the plug-in.
    fresh.findPublicJavaBundle(std::nullopt, std::nullopt, std::nullopt, true);

    EXPECT_FALSE(checkRan());
    EXPECT_FALSE(fresh.javaBundle);
    EXPECT_FALSE(fresh.pluginUsed);
    EXPECT_EQ(launchJavaVersion, nullptr);
    // A foreign plug-in leaves the path unset, unlike refused installed runtimes, whose last path
    // stays (see AllRefusedLeavesTheLastPathTried).
    EXPECT_EQ(fresh.javaBundlePath, std::nullopt);
    EXPECT_THAT(publicLines(),
                ElementsAre("JRE " + plugin() + " " + c.infoString + " " + c.identifier));
  }
}

TEST_F(RuntimeLocationsTest, PluginValueOfAnotherKindCountsAsMissing) {
  // A foreign runtime's odd property list must not end the launch: the
  // number is no identifier, and the info string decides.
  test::writeInfoPlist(plugin() + "/Contents/Info.plist",
                       {{"CFBundleIdentifier", "<integer>7</integer>"},
                        {"CFBundleGetInfoString", "Oracle Java"},
                        {"CFBundleVersion", "1.8.131.11"}});
  test::writeFile(plugin() + "/Contents/Home/bin/java", "");

  launcher.findPublicJavaBundle(std::nullopt, std::nullopt, std::nullopt, false);

  EXPECT_TRUE(launcher.pluginUsed);
  // The integer is still printed in the identifier slot as 7, yet the info string alone decides
  // acceptance.
  EXPECT_THAT(publicLines(),
              ElementsAre("JRE " + plugin() + " Oracle Java 7", "Oracle JRE " + plugin()));
}

TEST_F(RuntimeLocationsTest, RefusedVendorPluginGivesWayToInstalledRuntimes) {
  test::RuntimeBundle bundle;
  bundle.identifier = "com.oracle.java.JavaAppletPlugin";
  bundle.bundleVersion = "1.8.131.11";
  makePlugin(bundle);
  makeInstalled("jdk-11.0.2.jdk", "11.0.2");

  launcher.findPublicJavaBundle("11", std::nullopt, std::nullopt, false);

  // pluginUsed stays false after a refusal; in these tests only an accepted plug-in sets it.
  EXPECT_FALSE(launcher.pluginUsed);
  EXPECT_EQ(launcher.javaBundlePath, installed("jdk-11.0.2.jdk"));
  ASSERT_NE(launchJavaVersion, nullptr);
  EXPECT_STREQ(launchJavaVersion, "11.0.2");
  EXPECT_THAT(publicLines(),
              ElementsAre("JRE " + plugin() + " (null) com.oracle.java.JavaAppletPlugin",
                          "Oracle JRE " + plugin(), "JDKs (jdk-11.0.2.jdk)",
                          "checking " + installed("jdk-11.0.2.jdk")));
}

TEST_F(RuntimeLocationsTest, PluginWithoutItsLauncherOrBundleIsSkippedSilently) {
  test::RuntimeBundle bundle;
  bundle.identifier = "com.oracle.java.JavaAppletPlugin";
  bundle.bundleVersion = "1.8.131.11";
  makePlugin(bundle, /*withLauncher=*/false);
  // An empty installed directory makes the search visible as the single line "JDKs ()", showing
  // that the plug-in wrote no JRE line.
  test::makeDirectories(installed());

  launcher.findPublicJavaBundle(std::nullopt, std::nullopt, std::nullopt, false);
  EXPECT_THAT(publicLines(), ElementsAre("JDKs ()"));
  EXPECT_EQ(launchJavaVersion, nullptr);

  // With its launcher but no property list: no bundle opens on it.
  std::filesystem::remove(plugin() + "/Contents/Info.plist");
  test::writeFile(plugin() + "/Contents/Home/bin/java", "");
  // Cleared so the second search's lines are judged alone; the same launcher is reused.
  logLines.clear();
  launcher.findPublicJavaBundle(std::nullopt, std::nullopt, std::nullopt, false);
  EXPECT_THAT(publicLines(), ElementsAre("JDKs ()"));
  EXPECT_FALSE(launcher.javaBundle);
}

// The bounds 1.8 to 17 refuse the two newer runtimes, so jdk-25 and openjdk-21.0.1 are checked
// first, then jdk-17, which is accepted and ends the search. The older runtimes and notes.txt are
// listed but never checked.
TEST_F(RuntimeLocationsTest, NewestAcceptableInstalledRuntimeWins) {
  auto jdk17 = test::realJdk(17);
  if (!jdk17) GTEST_SKIP() << "JDK 17 is not installed at /usr/lib/jvm/java-17-openjdk-amd64";
  test::makeRuntimeBundle(installed("jdk-17.jdk"), *jdk17);
  // JDK 25 links to the real one when this machine has it; the bounds refuse
  // it either way.
  if (auto jdk25 = test::realJdk(25))
    test::makeRuntimeBundle(installed("jdk-25.jdk"), *jdk25);
  else
    makeInstalled("jdk-25.jdk", "25.0.1");
  makeInstalled("openjdk-21.0.1.jdk", "21.0.1");
  makeInstalled("jdk-11.0.2.jdk", "11.0.2");
  makeInstalled("jdk1.8.0_292.jdk", "1.8.0_292");
  // A plain file is listed too, so the listing takes every entry and not only bundles.
  test::writeFile(installed("notes.txt"), "not a runtime");

  launcher.findPublicJavaBundle("1.8", "17", std::nullopt, false);

  EXPECT_EQ(launcher.javaBundlePath, installed("jdk-17.jdk"));
  ASSERT_TRUE(launcher.javaBundle);
  EXPECT_EQ(launcher.javaBundle->bundlePath(), installed("jdk-17.jdk"));
  ASSERT_NE(launchJavaVersion, nullptr);
  // The accepted version is the real JDK's own string, not one written by the fixture.
  EXPECT_EQ(launchJavaVersion, jdk17->version);
  EXPECT_EQ(launcher.javaMajorVersion, 17);
  EXPECT_FALSE(launcher.pluginUsed);
  EXPECT_THAT(publicLines(),
              ElementsAre("JDKs (jdk-25.jdk, openjdk-21.0.1.jdk, jdk-17.jdk, jdk-11.0.2.jdk, "
                          "jdk1.8.0_292.jdk, notes.txt)",
                          "checking " + installed("jdk-25.jdk"),
                          "checking " + installed("openjdk-21.0.1.jdk"),
                          "checking " + installed("jdk-17.jdk")));
  // The accepted runtime's home is the real JDK's.
  EXPECT_TRUE(std::filesystem::exists(*launcher.javaBundlePath + "/Contents/Home/lib/libjli.so"));
}

// First search: the 25-ea beta ranks above jdk-17 and is refused because betas are not allowed,
// and jdk-17 wins over the newer but letter-led name. Second search: with jdk-17 gone and no
// maximum, the real JDK 25 is accepted.
TEST_F(RuntimeLocationsTest, RealJdk25IsTakenWhenNothingBoundsIt) {
  auto jdk17 = test::realJdk(17);
  auto jdk25 = test::realJdk(25);
  if (!jdk17 || !jdk25)
    GTEST_SKIP() << "needs JDK 17 and JDK 25 (/usr/lib/jvm/temurin-25-jdk-amd64)";
  test::makeRuntimeBundle(installed("jdk-17.jdk"), *jdk17);
  test::makeRuntimeBundle(installed("temurin-25.jdk"), *jdk25);
  makeInstalled("jdk-25.0.0.jdk", "25-ea");  // a beta, refused

  launcher.findPublicJavaBundle("17", std::nullopt, std::nullopt, false);

  // temurin-25 begins with letters, so it ranks below every numbered name.
  EXPECT_EQ(launcher.javaBundlePath, installed("jdk-17.jdk"));

  // Cleared so that the assertions after the second search cannot pass on the first search's
  // result.
  launchJavaVersion = nullptr;
  launcher.javaBundle.reset();
  std::filesystem::remove_all(installed("jdk-17.jdk"));
  logLines.clear();
  launcher.findPublicJavaBundle("17", std::nullopt, std::nullopt, false);
  EXPECT_EQ(launcher.javaBundlePath, installed("temurin-25.jdk"));
  ASSERT_NE(launchJavaVersion, nullptr);
  EXPECT_EQ(launchJavaVersion, jdk25->version);
  EXPECT_EQ(launcher.javaMajorVersion, 25);
}

TEST_F(RuntimeLocationsTest, AllRefusedLeavesTheLastPathTried) {
  makeInstalled("jdk-11.0.2.jdk", "11.0.2");
  makeInstalled("jdk1.8.0_292.jdk", "1.8.0_292");
  test::makeDirectories(installed("jdk-9.jdk"));  // no property list: no bundle
  test::writeFile(installed("notes.txt"), "not a runtime");

  launcher.findPublicJavaBundle("30", std::nullopt, std::nullopt, false);

  EXPECT_FALSE(launcher.javaBundle);
  EXPECT_EQ(launchJavaVersion, nullptr);
  // javaBundlePath is left at the last candidate tried, even a plain file, while javaBundle and
  // launchJavaVersion stay empty.
  EXPECT_EQ(launcher.javaBundlePath, installed("notes.txt"));
  EXPECT_THAT(
      publicLines(),
      ElementsAre("JDKs (jdk-11.0.2.jdk, jdk-9.jdk, jdk1.8.0_292.jdk, notes.txt)",
                  "checking " + installed("jdk-11.0.2.jdk"), "checking " + installed("jdk-9.jdk"),
                  "checking " + installed("jdk1.8.0_292.jdk"),
                  "checking " + installed("notes.txt")));
}

// With no installed directory the search logs nothing at all; the same launcher then sees an empty
// directory and logs only the empty listing.
TEST_F(RuntimeLocationsTest, MissingOrEmptyInstalledRuntimesDirectory) {
  launcher.findPublicJavaBundle(std::nullopt, std::nullopt, std::nullopt, true);
  EXPECT_THAT(publicLines(), IsEmpty());
  EXPECT_EQ(launcher.javaBundlePath, std::nullopt);
  EXPECT_EQ(launchJavaVersion, nullptr);

  test::makeDirectories(installed());
  launcher.findPublicJavaBundle(std::nullopt, std::nullopt, std::nullopt, true);
  EXPECT_THAT(publicLines(), ElementsAre("JDKs ()"));
  EXPECT_EQ(launcher.javaBundlePath, std::nullopt);
  EXPECT_EQ(launchJavaVersion, nullptr);
}

TEST_F(RuntimeLocationsTest, InstalledRuntimesAreTriedNewestFirst) {
  // The directory names of the version ordering's worked example, created in
  // an order of their own.
  const std::vector<std::string> newestFirst = {
      "openjdk-17.0.2.jdk", "jdk-17.0.1.jdk",  "jdk-17.jdk",    "jdk-17-ea.jdk",
      "jdk-11.0.12.jdk",    "openjdk11.jdk",   "jdk-9.0.4.jdk", "jdk1.8.0_292.jdk",
      "jdk1.8.0_101.jdk",   "jdk1.7.0_80.jdk", "1.6.0.jdk",     "oak-11.jdk",
      "lime-17.jdk"};
  // The directories have no property lists, so every check fails and all thirteen are listed; only
  // the listing line is compared.
  for (const char* name :
       {"jdk1.7.0_80.jdk", "lime-17.jdk", "jdk-17.jdk", "oak-11.jdk", "jdk-9.0.4.jdk",
        "openjdk11.jdk", "1.6.0.jdk", "jdk-17-ea.jdk", "jdk1.8.0_101.jdk", "openjdk-17.0.2.jdk",
        "jdk-11.0.12.jdk", "jdk1.8.0_292.jdk", "jdk-17.0.1.jdk"})
    test::makeDirectories(installed(name));

  launcher.findPublicJavaBundle(std::nullopt, std::nullopt, std::nullopt, true);

  std::string expected = "JDKs (";
  for (std::size_t i = 0; i < newestFirst.size(); ++i) expected += (i ? ", " : "") + newestFirst[i];
  ASSERT_THAT(publicLines(), Not(IsEmpty()));
  EXPECT_EQ(publicLines().front(), expected + ")");

  // compareJdkDirectories is negative when its first name ranks newer. Each adjacent pair is
  // checked both ways, so the order is strict, for example jdk-17.0.1 above jdk-17 and jdk-17
  // above jdk-17-ea.
  for (std::size_t i = 0; i + 1 < newestFirst.size(); ++i) {
    EXPECT_LT(compareJdkDirectories(launcher, newestFirst[i], newestFirst[i + 1]), 0)
        << newestFirst[i] << " before " << newestFirst[i + 1];
    EXPECT_GT(compareJdkDirectories(launcher, newestFirst[i + 1], newestFirst[i]), 0);
  }
  // Names that differ only in the letters before the version compare equal.
  EXPECT_EQ(compareJdkDirectories(launcher, "jdk-11.jdk", "openjdk-11.jdk"), 0);
}

// One launcher is driven through every outcome in turn, and each call overwrites what the previous
// one left, so the order of the blocks matters. The arguments are candidate, minimum, maximum,
// identifier prefix and whether betas are allowed.
TEST_F(RuntimeLocationsTest, DirectoryCandidate) {
  auto jdk17 = test::realJdk(17);
  if (!jdk17) GTEST_SKIP() << "JDK 17 is not installed at /usr/lib/jvm/java-17-openjdk-amd64";
  const std::string app = temp / "Sample.app";
  test::makeRuntimeBundle(app + "/Contents/jdk17", *jdk17);
  test::makeDirectories(temp / "not-a-bundle");

  // Absent: nothing changes, not even the path.
  launcher.javaBundlePath = "/previous";
  // A null candidate returns without touching javaBundlePath.
  launcher.findDirectoryJavaBundle(std::nullopt, std::nullopt, std::nullopt, std::nullopt, false);
  EXPECT_EQ(launcher.javaBundlePath, "/previous");

  // Missing: the path stays, nothing is opened or checked.
  launcher.findDirectoryJavaBundle(temp / "missing", std::nullopt, std::nullopt, std::nullopt,
                                   false);
  // A missing path is still recorded as the candidate, but no check line is written.
  EXPECT_EQ(launcher.javaBundlePath, temp / "missing");
  EXPECT_FALSE(checkRan());

  // Something that is no bundle: refused by the check.
  launcher.findDirectoryJavaBundle(temp / "not-a-bundle", std::nullopt, std::nullopt, std::nullopt,
                                   false);
  EXPECT_EQ(launcher.javaBundlePath, temp / "not-a-bundle");
  EXPECT_FALSE(launcher.javaBundle);
  EXPECT_EQ(launchJavaVersion, nullptr);

  // Refused by the bounds: released, the path kept.
  launcher.findDirectoryJavaBundle("$APP_PACKAGE/Contents/jdk17", "21", std::nullopt, std::nullopt,
                                   false);
  // The candidate is stored expanded; minimum 21 refuses the JDK 17 and the bundle it opened is
  // dropped.
  EXPECT_EQ(launcher.javaBundlePath, app + "/Contents/jdk17");
  EXPECT_FALSE(launcher.javaBundle);
  EXPECT_EQ(launchJavaVersion, nullptr);

  // Refused by the identifier prefix.
  launcher.findDirectoryJavaBundle("$APP_PACKAGE/Contents/jdk17", std::nullopt, std::nullopt,
                                   std::string("com.other"), false);
  EXPECT_FALSE(launcher.javaBundle);

  // Accepted, the path used as given (no "Contents/Home" appended).
  launcher.findDirectoryJavaBundle("$APP_PACKAGE/Contents/jdk17", "17", "17",
                                   std::string("com.example"), false);
  // Bounds 17 to 17 and the prefix com.example accept it, and the stored path has nothing
  // appended.
  EXPECT_EQ(launcher.javaBundlePath, app + "/Contents/jdk17");
  ASSERT_TRUE(launcher.javaBundle);
  EXPECT_EQ(launcher.javaBundle->bundlePath(), app + "/Contents/jdk17");
  ASSERT_NE(launchJavaVersion, nullptr);
  EXPECT_EQ(launchJavaVersion, jdk17->version);
  EXPECT_EQ(launcher.javaVersion, jdk17->version);
}

}  // namespace
}  // namespace zun
