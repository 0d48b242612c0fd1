// The built zun-client re-launched into real Java runtimes: their launcher
// library starts a small Java class that reports what it was given and exits
// with a chosen status, which becomes the launcher's own.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/run_process.h"
#include "support/temp_dir.h"

namespace zun::test {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::StartsWith;

struct Jdk {
  const char* name;
  const char* home;
  const char* versionPrefix;  // of java.version
};

void PrintTo(const Jdk& jdk, std::ostream* out) { *out << jdk.name; }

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
  ProcessResult reLaunch(const std::vector<std::string>& entries) {
    std::string content = GetParam().home;
    for (const std::string& entry : entries) content += "\n" + entry;
    writeFile(tmp_ / "arguments", content);
    ProcessOptions options;
    options.environment = {{"HOME", tmp_ / "home"},
                           {"KOLVANE_LOG", std::nullopt},
                           {"JDK_JAVA_OPTIONS", std::nullopt},
                           {"JAVA_TOOL_OPTIONS", std::nullopt},
                           {"_JAVA_OPTIONS", std::nullopt}};
#ifdef ZUN_SANITIZE_BUILD
    // This child becomes a Java VM, which handles SIGSEGV itself and keeps
    // memory that the sanitizer would call leaked.
    options.environment["ASAN_OPTIONS"] =
        "handle_segv=0:detect_leaks=0:allow_user_segv_handler=1";
#endif
    return runProcess(program(), {program(), "__kvn_invoke_other", tmp_ / "arguments"}, options);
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

INSTANTIATE_TEST_SUITE_P(
    Runtimes, EntryJdkTest,
    ::testing::Values(Jdk{"Jdk17", "/usr/lib/jvm/java-17-openjdk-amd64", "17."},
                      Jdk{"Jdk25", "/usr/lib/jvm/temurin-25-jdk-amd64", "25"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zun::test
