#include "platform/user_defaults.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>

#include "platform/files.h"
#include "platform/platform.h"
#include "support/bundle_fixture.h"
#include "support/self_process.h"
#include "support/temp_dir.h"

namespace zun::platform {
namespace {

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
  ASSERT_TRUE(defaults.setValue("AppleWindowTabbingMode", PlistValue("manual")));
  ASSERT_TRUE(defaults.setValue("other", PlistValue(3)));
  auto stored = readPropertyList(prefs("com.example.app.plist"));
  ASSERT_TRUE(stored);
  EXPECT_EQ(*stored, PlistValue(PlistValue::Dictionary{{"AppleWindowTabbingMode", "manual"},
                                                      {"other", 3}}));

  test::writeFile(prefs("com.example.app.plist"), "<plist><dict><key>cut");
  EXPECT_FALSE(defaults.object("other"));
  ASSERT_TRUE(defaults.setValue("AppleWindowTabbingMode", PlistValue("manual")));
  EXPECT_EQ(readPropertyList(prefs("com.example.app.plist")),
            PlistValue(PlistValue::Dictionary{{"AppleWindowTabbingMode", "manual"}}));

  // A domain cannot name a file outside the preferences directory.
  UserDefaults escaping("../escaped");
  ASSERT_TRUE(escaping.setValue("k", PlistValue("v")));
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
    EXPECT_FALSE(defaults.setValue("AppleWindowTabbingMode", PlistValue("manual"))) << bytes;
    EXPECT_EQ(test::readFile(prefs("com.example.app.plist")), bytes);
    EXPECT_EQ(defaults.object("kvn.minVersion"), PlistValue("11")) << bytes;
  }
}

TEST_F(UserDefaultsTest, StoringTheSameValueAgainLeavesTheFileAlone) {
  UserDefaults defaults("com.example.app");
  ASSERT_TRUE(defaults.setValue("AppleWindowTabbingMode", PlistValue("manual")));
  struct stat before {};
  ASSERT_EQ(stat(prefs("com.example.app.plist").c_str(), &before), 0);
  ASSERT_TRUE(defaults.setValue("AppleWindowTabbingMode", PlistValue("manual")));
  struct stat after {};
  ASSERT_EQ(stat(prefs("com.example.app.plist").c_str(), &after), 0);
  EXPECT_EQ(before.st_ino, after.st_ino);  // an atomic replace gives a new inode

  ASSERT_TRUE(defaults.setValue("AppleWindowTabbingMode", PlistValue("automatic")));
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
  ASSERT_TRUE(defaults.setValue("fromChild", PlistValue(std::string("from child"))));
  auto seen = defaults.object("fromParent");
  test::childReport(seen ? seen->asText() : "(none)");
}

TEST_F(UserDefaultsTest, ValuesCrossProcesses) {
  UserDefaults defaults("com.example.shared");
  ASSERT_TRUE(defaults.setValue("fromParent", PlistValue("parent")));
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
