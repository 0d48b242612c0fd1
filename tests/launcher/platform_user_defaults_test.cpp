#include "platform/user_defaults.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>

#include "platform/files.h"
#include "platform/platform.h"
#include "support/bundle_fixture.h"
#include "support/self_process.h"
#include "support/temp_dir.h"

namespace zun::platform {
namespace {

constexpr UserDefaults::Outcome kStored = UserDefaults::Outcome::Stored;

class UserDefaultsTest : public ::testing::Test {
 protected:
  void SetUp() override { setenv("HOME", home_.path().c_str(), 1); }
  std::string prefs(const std::string& file) { return home_ / ("Library/Preferences/" + file); }
  test::TempDir home_;
};

TEST_F(UserDefaultsTest, ApplicationDomainThenGlobalDomain) {
  test::writePlist(prefs(".GlobalPreferences.plist"),
                   PlistValue(PlistValue::Dictionary{{"AppleLocale", "de_DE"}, {"shared", "global"}}));
  test::writePlist(prefs("com.example.app.plist"),
                   PlistValue(PlistValue::Dictionary{{"shared", "app"}}), test::PlistFormat::Binary);
  UserDefaults defaults("com.example.app");
  EXPECT_EQ(defaults.object("shared"), PlistValue("app"));
  EXPECT_EQ(defaults.object("AppleLocale"), PlistValue("de_DE"));
  EXPECT_FALSE(defaults.object("missing"));
}

TEST_F(UserDefaultsTest, WriteKeepsOtherKeysAndReplacesMalformedFile) {
  UserDefaults defaults("com.example.app");
  // No Preferences directory yet.
  ASSERT_EQ(defaults.setValue("AppleWindowTabbingMode", PlistValue("manual")), kStored);
  ASSERT_EQ(defaults.setValue("other", PlistValue(3)), kStored);
  auto stored = readPropertyList(prefs("com.example.app.plist"));
  ASSERT_TRUE(stored);
  EXPECT_EQ(*stored, PlistValue(PlistValue::Dictionary{{"AppleWindowTabbingMode", "manual"},
                                                      {"other", 3}}));

  test::writeFile(prefs("com.example.app.plist"), "<plist><dict><key>cut");
  EXPECT_FALSE(defaults.object("other"));
  ASSERT_EQ(defaults.setValue("AppleWindowTabbingMode", PlistValue("manual")), kStored);
  EXPECT_EQ(readPropertyList(prefs("com.example.app.plist")),
            PlistValue(PlistValue::Dictionary{{"AppleWindowTabbingMode", "manual"}}));

  // A domain cannot name a file outside the preferences directory.
  UserDefaults escaping("../escaped");
  ASSERT_EQ(escaping.setValue("k", PlistValue("v")), kStored);
  EXPECT_FALSE(fileExists(home_ / "Library/escaped.plist"));
  EXPECT_EQ(escaping.object("k"), PlistValue("v"));
}

// Found by fuzzing: the XML reader takes texts that are not UTF-8, which the
// binary writer stored as empty texts that the reader refuses, so the write
// turned the whole file unreadable. Such a file is now left as it is.
TEST_F(UserDefaultsTest, FileWithTextsThatAreNotUtf8IsNeverRewritten) {
  const std::string cases[] = {
      "<plist><dict><key>CFBundleName</key><string>\xCD\xCD\x97mple</string>"
      "<key>kvn.minVersion</key><string>11</string></dict></plist>",
      "<plist><dict><key>caf\xE9</key><true/><key>kvn.minVersion</key><string>11</string></dict></plist>",
  };
  UserDefaults defaults("com.example.app");
  for (const std::string& bytes : cases) {
    test::writeFile(prefs("com.example.app.plist"), bytes);
    ASSERT_EQ(defaults.object("kvn.minVersion"), PlistValue("11")) << bytes;
    EXPECT_EQ(defaults.setValue("AppleWindowTabbingMode", PlistValue("manual")),
              UserDefaults::Outcome::NotWritten)
        << bytes;
    EXPECT_EQ(test::readFile(prefs("com.example.app.plist")), bytes);
    EXPECT_EQ(defaults.object("kvn.minVersion"), PlistValue("11")) << bytes;
  }
}

// A file that is there but cannot be read may hold the user's keys: it is
// never written over, and the value is not stored. (A file that another user
// owns, which root could read all the same, is launched against in
// entry_process_test.cpp.)
TEST_F(UserDefaultsTest, AFileThatCannotBeReadIsNeverWrittenOver) {
  UserDefaults defaults("com.example.app");
  const std::string path = prefs("com.example.app.plist");
  const struct {
    const char* name;
    std::function<void()> make;
    std::function<void()> check;
  } cases[] = {
      {"a FIFO (reading it could wait for ever)",
       [&] {
         test::makeDirectories(prefs(""));
         ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
       },
       [&] {
         struct stat info {};
         ASSERT_EQ(lstat(path.c_str(), &info), 0);
         EXPECT_TRUE(S_ISFIFO(info.st_mode));
       }},
      {"a file larger than the reader takes",
       [&] {
         test::writeFile(path, "<plist><dict><key>user</key><string>mine</string></dict>");
         ASSERT_EQ(truncate(path.c_str(), (64 << 20) + 1), 0);
       },
       [&] {
         EXPECT_EQ(std::filesystem::file_size(path), (64u << 20) + 1);
         EXPECT_EQ(test::readFile(path).substr(0, 21), "<plist><dict><key>use");
       }},
      {"a directory",
       [&] { test::makeDirectories(path + "/inside"); },
       [&] { EXPECT_TRUE(isDirectory(path + "/inside")); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(path);
    c.make();
    EXPECT_EQ(defaults.setValue("AppleWindowTabbingMode", PlistValue("manual")),
              UserDefaults::Outcome::FileUnreadable);
    c.check();
    EXPECT_FALSE(defaults.object("AppleWindowTabbingMode"));
  }
  std::filesystem::remove_all(path);
}

TEST_F(UserDefaultsTest, StoringTheSameValueAgainLeavesTheFileAlone) {
  UserDefaults defaults("com.example.app");
  ASSERT_EQ(defaults.setValue("AppleWindowTabbingMode", PlistValue("manual")), kStored);
  struct stat before {};
  ASSERT_EQ(stat(prefs("com.example.app.plist").c_str(), &before), 0);
  ASSERT_EQ(defaults.setValue("AppleWindowTabbingMode", PlistValue("manual")), kStored);
  struct stat after {};
  ASSERT_EQ(stat(prefs("com.example.app.plist").c_str(), &after), 0);
  EXPECT_EQ(before.st_ino, after.st_ino);  // an atomic replace gives a new inode

  ASSERT_EQ(defaults.setValue("AppleWindowTabbingMode", PlistValue("automatic")), kStored);
  EXPECT_EQ(defaults.object("AppleWindowTabbingMode"), PlistValue("automatic"));
}

TEST_F(UserDefaultsTest, StandardDomainIsTheMainBundleIdentifier) {
  test::TempDir dir;
  test::writeBundle(dir / "Sample.app", {{"CFBundleIdentifier", "com.example.sample"}});
  Platform platform;
  platform.mainBundlePath = dir / "Sample.app";
  ScopedPlatform scoped(platform);
  EXPECT_EQ(UserDefaults::standard().domain(), "com.example.sample");
}

// Runs in a child with the parent's HOME.
TEST(UserDefaultsChild, DISABLED_WritesThenReads) {
  ZUN_CHILD_ONLY();
  UserDefaults defaults("com.example.shared");
  ASSERT_EQ(defaults.setValue("fromChild", PlistValue(std::string("from child"))), kStored);
  auto seen = defaults.object("fromParent");
  test::childReport(seen ? seen->asText() : "(none)");
}

TEST_F(UserDefaultsTest, ValuesCrossProcesses) {
  UserDefaults defaults("com.example.shared");
  ASSERT_EQ(defaults.setValue("fromParent", PlistValue("parent")), kStored);
  test::ProcessOptions options;
  options.environment["HOME"] = home_.path();
  auto result = test::runChildTest("UserDefaultsChild.DISABLED_WritesThenReads", options);
  ASSERT_EQ(result.status, 0) << result.out << result.err;
  EXPECT_EQ(test::childReports(result), std::vector<std::string>{"parent"});
  EXPECT_EQ(defaults.object("fromChild"), PlistValue("from child"));
  EXPECT_EQ(defaults.object("fromParent"), PlistValue("parent"));
}

}  // namespace
}  // namespace zun::platform
