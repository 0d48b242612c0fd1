/*
 * Checks how the launcher decides whether a candidate runtime bundle is acceptable, and what it
 * records when it is. Each table row turns a Runtime into an Info.plist and writes it, in XML and
 * then in binary form, into a fresh temporary bundle. It then calls checkJavaVersion with the
 * row's bounds and flags, and compares the returned launch version, javaMajorVersion and
 * javaVersion. Other tests install a platform::Platform through ScopedPlatform before calling the
 * launcher, to fake whether the process is translated, to point at a main bundle or to capture the
 * system log. The debug-log test runs a disabled test in a child process with logging on and
 * compares the lines it reports.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <regex>

#include "launcher.h"
#include "platform/exception.h"
#include "platform/platform.h"
#include "support/bundle_fixture.h"
#include "support/self_process.h"
#include "support/temp_dir.h"

namespace zun {
namespace {

using platform::PlistValue;
using test::PlistFormat;
using Text = std::optional<std::string>;
constexpr std::nullopt_t none = std::nullopt;

// What a candidate runtime bundle's property list holds.
struct Runtime {
  Text jvmVersion = none;
  Text bundleVersion = none;  // CFBundleVersion
  Text evarVersion = none;
  Text infoString = none;     // CFBundleGetInfoString
  Text identifier = none;
};

// Only the fields that are set become keys, so Runtime{} yields a dictionary without even a JavaVM
// entry; the row "no version at all" expects that to be refused even with beta and plug-in
// allowed.
PlistValue::Dictionary infoOf(const Runtime& runtime) {
  PlistValue::Dictionary info;
  if (runtime.jvmVersion) info["JavaVM"] = PlistValue::Dictionary{{"JVMVersion", *runtime.jvmVersion}};
  if (runtime.bundleVersion) info["CFBundleVersion"] = *runtime.bundleVersion;
  if (runtime.evarVersion) info["EvarVersion"] = *runtime.evarVersion;
  if (runtime.infoString) info["CFBundleGetInfoString"] = *runtime.infoString;
  if (runtime.identifier) info["CFBundleIdentifier"] = *runtime.identifier;
  return info;
}

// Rows that stop after max keep the defaults below, which describe a refusal: no launch version
// and major -1, the value a refused check leaves in javaMajorVersion.
struct Row {
  const char* name;
  Runtime runtime;
  Text min, max;
  bool allowBeta = false, plugin = false;
  Text prefix = none;
  Text launchVersion = none;  // none: refused
  // Taken from the second part when the first is 1 and a second exists, else from the first:
  // 1.8.0_292 gives 8, 9.0.4 gives 9, 1 gives 1, and an oversized number gives 2147483647, the
  // largest int.
  int major = -1;
};

const Row kRows[] = {
    // The worked examples.
    {"1.8.0_292 within 1.8..11", {"1.8.0_292"}, "1.8", "11", false, false, none, "1.8.0", 8},
    {"11.0.2 at the maximum 11", {"11.0.2"}, "1.8", "11", false, false, none, "11.0.2", 11},
    {"17.0.1+12 above 11", {"17.0.1+12"}, "1.8", "11"},
    {"1.7.0_80 below 1.8", {"1.7.0_80"}, "1.8", "11"},
    {"292 above 200", {"1.8.0_292"}, "1.8", "1.8.0_200"},
    {"missing part counts 0", {"1.8.0"}, "1.8.0.1", none},
    {"minimum 8 in the runtime's numbering", {"1.8.0_292"}, "8", none},
    {"17.0.1+12 from 17", {"17.0.1+12"}, "17", none, false, false, none, "17.0.1", 17},
    {"11-ea with beta allowed", {"11-ea"}, "1.8", "11", true, false, none, "11-ea", 11},
    {"11-ea without beta", {"11-ea"}, "1.8", "11"},
    {"plug-in rewrite", {none, "1.8.131.11"}, "1.8.0_131", "1.8", false, true, none, "1.8.131.11", 8},
    {"empty version text", {""}, none, none, false, false, none, "", 0},
    // Bounds.
    {"max 11 admits 11", {"11"}, none, "11", false, false, none, "11", 11},
    {"max 11 admits 11.99", {"11.99"}, none, "11", false, false, none, "11.99", 11},
    {"max 11 refuses 12", {"12"}, none, "11"},
    {"max 1.8 admits 1.8.0_292", {"1.8.0_292"}, none, "1.8", false, false, none, "1.8.0", 8},
    {"min 1.8 admits 1.8", {"1.8"}, "1.8", none, false, false, none, "1.8", 8},
    {"min 1.8 admits 9", {"9"}, "1.8", none, false, false, none, "9", 9},
    {"+ ends a part for the minimum", {"11.0.2+9"}, "11.0.2.9", none, false, false, none, "11.0.2",
     11},
    {"+ ends a part for the maximum", {"11.0.2+9"}, none, "11.0.2.8"},
    {"empty bounds are no bounds", {"1.2"}, "", "", false, false, none, "1.2", 2},
    {"empty bound part counts 0", {"1.0.8"}, "1..8", none, false, false, none, "1.0.8", 0},
    {"empty bound part refuses below", {"1.0.7"}, "1..8", none},
    {"bound part without digits counts 0", {"1.0"}, "1.x", "1.x", false, false, none, "1.0", 0},
    {"part 8u292 counts 8", {"1.8u292"}, "1.8", "1.8", false, false, none, "1.8u292", 8},
    {"huge numbers still compare", {"99999999999999999999999.1"}, "1.8", "11"},
    {"huge major", {"99999999999999999999999.1"}, "1.8", none, false, false, none,
     "99999999999999999999999.1", 2147483647},
    // Launch version and major version.
    {"launch version stops at _", {"1.8.0_292-b10"}, none, none, false, false, none, "1.8.0", 8},
    {"launch version stops at +", {"11.0.2+9"}, none, none, false, false, none, "11.0.2", 11},
    {"17-ea copied whole", {"17-ea"}, none, none, true, false, none, "17-ea", 17},
    {"major of 1 alone", {"1"}, none, none, false, false, none, "1", 1},
    {"major of 9.0.4", {"9.0.4"}, none, none, false, false, none, "9.0.4", 9},
    // Beta markers in each of the three texts.
    {"beta in the version", {"1.8.0-beta"}, none, none},
    {"rc in the version", {"11.0.2-rc1"}, none, none},
    {"beta in EvarVersion", {"11.0.2", none, "1.0-beta"}, none, none},
    {"ea in the info string", {"11.0.2", none, none, "release 11"}, none, none},
    {"rc inside source", {"11.0.2", none, none, "built from source"}, none, none},
    {"BETA and Early are no markers", {"11.0.2", none, "BETA", "Early Access"}, none, none, false,
     false, none, "11.0.2", 11},
    {"markers allowed", {"11.0.2", none, "beta", "release"}, none, none, true, false, none, "11.0.2", 11},
    // The identifier prefix.
    {"prefix matches", {"11", none, none, none, "com.oracle.java.jdk"}, none, none, false, false,
     "com.oracle", "11", 11},
    {"prefix in another case", {"11", none, none, none, "com.oracle.java.jdk"}, none, none, false,
     false, "COM.oracle"},
    {"prefix elsewhere", {"11", none, none, none, "org.com.oracle"}, none, none, false, false, "com.oracle"},
    {"empty prefix tests nothing", {"11", none, none, none, "x"}, none, none, false, false, "", "11", 11},
    {"no identifier passes", {"11"}, none, none, false, false, "com.oracle", "11", 11},
    // The plug-in form.
    {"plug-in 1.8.0.11 not rewritten", {none, "1.8.0.11"}, none, "1.8.0.10", false, true},
    {"plug-in 01.8.131.11 not rewritten", {none, "01.8.131.11"}, none, "1.8.0.200", false, true},
    {"plug-in 1.8.131 not rewritten", {none, "1.8.131"}, none, "1.8.0", false, true},
    {"rewritten plug-in in bounds", {none, "1.8.131.11"}, none, "1.8.0.131", false, true, none,
     "1.8.131.11", 8},
    {"JVMVersion before CFBundleVersion", {"11.0.2", "1.8.131.11"}, none, none, false, true, none,
     "11.0.2", 11},
    {"no rewrite without plug-in", {"1.8.131.11"}, none, "1.8.0.131", false, false},
    {"CFBundleVersion only for the plug-in", {none, "11.0.2"}, none, none},
    {"no version at all", {}, none, none, true, true},
};

TEST(RuntimeAcceptance, TableOverFixtureBundles) {
  // Both formats run the same rows, so a difference between the XML and binary readers shows up as
  // a row failing in one format only.
  for (PlistFormat format : {PlistFormat::Xml, PlistFormat::Binary}) {
    for (const Row& row : kRows) {
      std::string name = std::string(row.name) + " (" + test::formatName(format) + ")";
      // A fresh directory and Launcher for each row keep one row's bundle or recorded versions
      // from leaking into the next.
      test::TempDir dir;
      test::writeBundle(dir / "R.bundle", infoOf(row.runtime), format);
      Launcher launcher;
      launcher.javaBundle = platform::Bundle::create(dir / "R.bundle");
      // ASSERT rather than EXPECT: the remaining checks need a bundle and would fail confusingly
      // without one.
      ASSERT_TRUE(launcher.javaBundle) << name;
      Text result = launcher.checkJavaVersion(row.min, row.max, row.allowBeta, row.plugin, row.prefix);
      EXPECT_EQ(result, row.launchVersion) << name;
      EXPECT_EQ(launcher.javaMajorVersion, row.major) << name;
      // javaVersion keeps the raw version text, not the launch version: the first row records
      // "1.8.0_292" while returning "1.8.0". JVMVersion wins over CFBundleVersion when both are
      // present.
      Text recorded = row.runtime.jvmVersion ? row.runtime.jvmVersion : row.runtime.bundleVersion;
      EXPECT_EQ(launcher.javaVersion, row.launchVersion ? recorded : none) << name;
    }
  }
}

TEST(RuntimeAcceptance, WithoutBundleOrJavaVMNothingIsAccepted) {
  Launcher launcher;
  // A Launcher whose javaBundle was never set refuses even with no bounds and beta allowed.
  EXPECT_EQ(launcher.checkJavaVersion(none, none, true, false, none), none);

  test::TempDir dir;
  test::writeBundle(dir / "NoJvm.bundle", {{"JavaVM", PlistValue::Dictionary{}}});
  launcher.javaBundle = platform::Bundle::create(dir / "NoJvm.bundle");
  // An empty JavaVM dictionary also refuses, and the recorded versions keep their initial values.
  EXPECT_EQ(launcher.checkJavaVersion(none, none, true, false, none), none);
  EXPECT_EQ(launcher.javaVersion, none);
  EXPECT_EQ(launcher.javaMajorVersion, -1);
}

// The launcher does not test value types: the platform raises, and the
// entry's handler turns that into the internal-error dialog.
TEST(RuntimeAcceptance, ValueOfAnotherTypeRaises) {
  // Each case breaks one value's type; the third keeps a valid JVMVersion, so the exception must
  // come from reading EvarVersion.
  struct Case {
    const char* name;
    PlistValue::Dictionary info;
  } cases[] = {
      {"JavaVM a text", {{"JavaVM", "11"}}},
      {"JVMVersion a number", {{"JavaVM", PlistValue::Dictionary{{"JVMVersion", 11}}}}},
      {"EvarVersion a list", {{"JavaVM", PlistValue::Dictionary{{"JVMVersion", "11"}}},
                              {"EvarVersion", PlistValue::List{}}}},
  };
  for (const auto& c : cases) {
    test::TempDir dir;
    test::writeBundle(dir / "R.bundle", c.info);
    Launcher launcher;
    launcher.javaBundle = platform::Bundle::create(dir / "R.bundle");
    EXPECT_THROW(launcher.checkJavaVersion(none, none, true, false, none), platform::Exception)
        << c.name;
  }
}

TEST(RuntimeAcceptance, ArchitectureTestOnlyWhileTranslated) {
  test::TempDir dir;
  struct Executable {
    const char* name;
    // Every bundle gets the same Info.plist, version 17 without bounds, so the version test never
    // refuses and only the executable decides.
    Text bytes;  // none: no file
  } executables[] = {
      {"thin x86-64", test::machOThin(0x01000007)},
      {"thin arm64", test::machOThin(0x0100000C)},
      {"fat", test::machOFat({0x0100000C, 0x01000007})},
      {"ELF x86-64", test::elfExecutable(62)},
      {"unreadable", std::string("not an executable")},
      {"missing", none},
  };
  for (const auto& e : executables) {
    test::writeBundle(dir / e.name, {{"CFBundleExecutable", "libjli.dylib"},
                                     {"JavaVM", PlistValue::Dictionary{{"JVMVersion", "17"}}}});
    // For "missing" no executable file is written at all.
    if (e.bytes) test::writeFile(dir / (std::string(e.name) + "/Contents/MacOS/libjli.dylib"), *e.bytes);
  }
  struct Query {
    const char* name;
    // Left empty, the Platform keeps its real translation query.
    std::function<int(int&)> query;  // empty: the real one
    int translated;
    std::vector<std::string> accepted;
  } queries[] = {
      {"real query", {}, 0, {"thin x86-64", "thin arm64", "fat", "ELF x86-64", "unreadable", "missing"}},
      {"native", [](int& v) { v = 0; return 0; }, 0,
       {"thin x86-64", "thin arm64", "fat", "ELF x86-64", "unreadable", "missing"}},
      {"no such setting", [](int&) { return ENOENT; }, 0,
       {"thin x86-64", "thin arm64", "fat", "ELF x86-64", "unreadable", "missing"}},
      {"query failed", [](int&) { return EPERM; }, -1,
       {"thin x86-64", "thin arm64", "fat", "ELF x86-64", "unreadable", "missing"}},
      {"translated", [](int& v) { v = 1; return 0; }, 1, {"thin x86-64", "fat", "ELF x86-64"}},
  };
  // A new Platform for each query, installed only for this iteration by the ScopedPlatform below.
  for (const auto& q : queries) {
    platform::Platform platform;
    platform.translatedQuery = q.query;
    platform::ScopedPlatform scoped(platform);
    // ENOENT counts as not translated (0); any other error gives -1; only a successful answer of 1
    // counts as translated.
    EXPECT_EQ(processIsTranslated(), q.translated) << q.name;
    // The architecture test runs only for a result of exactly 1, so a failed query (-1) accepts
    // every executable, even a missing one.
    EXPECT_EQ(mustCheckArchitecture(), q.translated == 1) << q.name;
    std::vector<std::string> accepted;
    for (const auto& e : executables) {
      Launcher launcher;
      launcher.javaBundle = platform::Bundle::create(dir / e.name);
      if (launcher.checkJavaVersion(none, none, false, false, none)) accepted.push_back(e.name);
    }
    // While translated, thin arm64, unreadable and missing are refused, keeping the listed order
    // of the accepted ones.
    EXPECT_EQ(accepted, q.accepted) << q.name;
  }
}

TEST(RuntimeAcceptance, JavaMinVersionOfTheApplication) {
  test::TempDir dir;
  platform::Platform platform;
  platform.mainBundlePath = dir / "Sample.app";
  platform::ScopedPlatform scoped(platform);
  // With no Info.plist yet, no minimum is found.
  EXPECT_EQ(Launcher::getJavaMinVersion(), none);
  test::writeBundle(dir / "Sample.app", {{"kvn.minVersion", "1.8"}});
  // Read from kvn.minVersion each time: rewriting the Info.plist between calls changes the result.
  EXPECT_EQ(Launcher::getJavaMinVersion(), "1.8");
  test::writeBundle(dir / "Sample.app", {{"CFBundleName", "Sample"}});
  EXPECT_EQ(Launcher::getJavaMinVersion(), none);
}

TEST(RuntimeAcceptance, BetaMarkersAndBoundTest) {
  Launcher launcher;
  // Markers are matched case-sensitively anywhere in the text, so "release" and "search" count
  // through "ea", and "xbetax" through "beta".
  for (const char* text : {"beta", "11-ea", "rc", "release", "search", "xbetax"})
    EXPECT_TRUE(launcher.isBetaVersion(std::string(text))) << text;
  for (const char* text : {"BETA", "Early Access", "RC", "11.0.2", ""})
    EXPECT_FALSE(launcher.isBetaVersion(std::string(text))) << text;
  // No text at all is no beta.
  EXPECT_FALSE(launcher.isBetaVersion(none));

  std::vector<std::string> version{"1", "8", "0", "292"};
  // A missing or empty bound accepts anything; the last argument tells whether the bound is a
  // maximum.
  EXPECT_TRUE(Launcher::compareVersion(none, version, true));
  EXPECT_TRUE(Launcher::compareVersion(std::string(""), version, false));
  EXPECT_TRUE(Launcher::compareVersion(std::string("1.8"), version, false));
  EXPECT_TRUE(Launcher::compareVersion(std::string("1.8"), version, true));
  // As a maximum, 1.8.0_200 is split at '_' and its 200 lies below the version's 292.
  EXPECT_FALSE(Launcher::compareVersion(std::string("1.8.0_200"), version, true));
  // Extra bound parts are compared with 0: trailing zeros pass, a trailing 1 lifts the minimum
  // above the version.
  EXPECT_TRUE(Launcher::compareVersion(std::string("1.8.0.292.0.0"), version, false));
  EXPECT_FALSE(Launcher::compareVersion(std::string("1.8.0.292.0.1"), version, false));
  // Parts are compared by their leading number, so " 2x" matches " 2".
  EXPECT_TRUE(Launcher::compareVersion(std::string(" 2"), {" 2x"}, false));
}

// Runs acceptance checks with the debug log on and reports every log line,
// the line numbers left out.
TEST(AcceptanceChild, DISABLED_ReportsDebugLines) {
  // The DISABLED_ prefix keeps this test out of ordinary runs; DebugLines starts it in a child
  // process.
  ZUN_CHILD_ONLY();
  std::string root = std::getenv("ZUN_TEST_ROOT");
  std::vector<std::string> lines;
  platform::Platform platform;
  // Log lines are collected instead of written, and the query reports translation so the
  // architecture test runs and logs.
  platform.systemLog = [&](const std::string& line) { lines.push_back(line); };
  platform.translatedQuery = [](int& v) { v = 1; return 0; };
  platform::ScopedPlatform scoped(platform);
  // After each check its lines are reported with source line numbers masked, followed by a "--"
  // separator, and the buffer is cleared for the next check.
  auto check = [&](const char* bundle, Text min, Text max, bool allowBeta, Text prefix) {
    Launcher launcher;
    launcher.javaBundle = platform::Bundle::create(root + "/" + bundle);
    launcher.checkJavaVersion(min, max, allowBeta, false, prefix);
    for (const auto& line : lines)
      test::childReport(std::regex_replace(line, std::regex(R"(\[Line \d+\])"), "[Line _]"));
    test::childReport("--");
    lines.clear();
  };
  check("Fat.bundle", "1.8", "11", false, "com.example");
  // The identifier com.example.jdk lacks the prefix org.example, so this check should stop before
  // the architecture test.
  check("Fat.bundle", none, none, false, "org.example");
  check("Beta.bundle", none, none, false, none);
  check("Arm.bundle", none, none, false, none);
  // Missing.bundle is never written by the parent test.
  check("Missing.bundle", none, none, false, none);
}

TEST(RuntimeAcceptance, DebugLines) {
  test::TempDir dir;
  PlistValue::Dictionary common{{"CFBundleExecutable", "libjli.dylib"},
                                {"CFBundleIdentifier", "com.example.jdk"}};
  auto withVersion = [&](const char* version) {
    auto info = common;
    info["JavaVM"] = PlistValue::Dictionary{{"JVMVersion", version}};
    return info;
  };
  test::writeBundle(dir / "Fat.bundle", withVersion("11.0.2"));
  // Fat.bundle's executable has two architectures and Arm.bundle's only one, so only Arm.bundle
  // fails the architecture test.
  test::writeFile(dir / "Fat.bundle/Contents/MacOS/libjli.dylib", test::machOFat({0x01000007, 0x0100000C}));
  test::writeBundle(dir / "Beta.bundle", withVersion("11-ea"));
  test::writeFile(dir / "Beta.bundle/Contents/MacOS/libjli.dylib", test::machOThin(0x01000007));
  test::writeBundle(dir / "Arm.bundle", withVersion("17"));
  test::writeFile(dir / "Arm.bundle/Contents/MacOS/libjli.dylib", test::machOThin(0x0100000C));

  test::ProcessOptions options;
  // The logging variable turns on the debug lines that the child captures.
  options.environment["KOLVANE_LOG"] = "yes";
  options.environment["ZUN_TEST_ROOT"] = dir.path();
  auto result = test::runChildTest("AcceptanceChild.DISABLED_ReportsDebugLines", options);
  // The child's output is printed on failure so that the cause can be seen.
  ASSERT_EQ(result.status, 0) << result.out << result.err;

  // The logged prefixes name the logging function and its signature, followed by the masked line
  // marker.
  const std::string java = "-[Launcher checkJavaVersion:max:allowBeta:plugin:requiredVmPrefix:] [Line _] ";
  const std::string version =
      "-[Launcher checkBundleVersion:max:allowBeta:plugin:bundleVersion:evarVersion:infoString:] [Line _] ";
  const std::string arch = "_Bool checkArchitecture(CFBundleRef) [Line _] ";
  // The order shows the steps: the identifier first, then the architecture, then the bounds and
  // beta test. A prefix mismatch stops before the architecture line, an arm-only executable stops
  // before any version line, and a missing bundle logs only the returned null.
  std::vector<std::string> expected{
      java + "identifier1 com.example",
      java + "identifier com.example.jdk com.example",
      arch + "checking architectures 16777223 (16777223, 16777228)",
      version + "comparing3 11.0.2 (11, 0, 2) 1.8 11",
      version + "comparing4 1 1",
      version + "check returned 11.0.2",
      "--",
      java + "identifier1 org.example",
      java + "identifier com.example.jdk org.example",
      "--",
      java + "identifier1 (null)",
      arch + "checking architectures 16777223 (16777223)",
      version + "beta not allowed 11-ea",
      version + "check returned (null)",
      "--",
      java + "identifier1 (null)",
      arch + "checking architectures 16777223 (16777228)",
      "--",
      version + "check returned (null)",
      "--",
  };
  EXPECT_EQ(test::childReports(result), expected);
}

}  // namespace
}  // namespace zun
