/*
 * Checks how Launcher::displayError builds a notice: it looks the key up in a strings table, fills
 * "%@" placeholders from up to two arguments, and heads the notice with the bundle's CFBundleName.
 * When no messages bundle lies under the configured base directory, it writes a system log line
 * instead. The Dialogs fixture installs a platform whose main bundle is a Sample.app in a
 * temporary directory and whose notice and log callbacks append to two vectors. Each test rewrites
 * the bundle and its tables, calls displayError and compares what was caught. A child-process pair
 * checks the default output on standard error.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <regex>

#include "launcher.h"
#include "platform/platform.h"
#include "support/bundle_fixture.h"
#include "support/self_process.h"
#include "support/temp_dir.h"

namespace zun {
namespace {

using platform::PlistValue;
using test::PlistFormat;

// The header is absent when the Info dictionary has no CFBundleName text. The defaulted equality
// lets EXPECT_EQ compare vectors of notices, and the stream operator prints them when it fails.
struct Notice {
  std::optional<std::string> header;
  std::string text;
  friend bool operator==(const Notice&, const Notice&) = default;
  friend std::ostream& operator<<(std::ostream& out, const Notice& n) {
    return out << "[" << n.header.value_or("(no header)") << "] " << n.text;
  }
};

// The line number is left open as \d+, and group 1 captures the key, which the callers check.
const char kNotFoundPattern[] =
    R"(\+\[Launcher displayError:info1:info2:\] \[Line \d+\] message (.*) not found)";

// A Sample.app under a temporary directory as the main bundle, with the
// notices and system log lines caught.
class Dialogs : public ::testing::Test {
 protected:
  // The tests write only en.lproj tables, so neither files under the user's HOME nor the caller's
  // locale variables may steer the lookup.
  void SetUp() override {
    setenv("HOME", (root_ / "home").c_str(), 1);
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) unsetenv(name);
    platform::Platform platform;
    platform.mainBundlePath = app();
    platform.notice = [this](const std::optional<std::string>& header, const std::string& text) {
      notices_.push_back({header, text});
    };
    platform.systemLog = [this](const std::string& line) { lines_.push_back(line); };
    scoped_ = std::make_unique<platform::ScopedPlatform>(platform);
  }

  std::string app() const { return root_ / "Sample.app"; }
  // "$APP" in a relative path stands for the application bundle's path.
  void writeStrings(std::string path, const std::string& bytes) {
    // Every "$APP" is replaced, so "$APP/Contents/$APP/x" gets the bundle path twice. An absolute
    // result is used as is; any other path is taken under the temporary root.
    for (auto at = path.find("$APP"); at != std::string::npos; at = path.find("$APP", at))
      path.replace(at, 4, app());
    test::writeFile(path.starts_with("/") ? path : root_ / path, bytes);
  }

  test::TempDir root_;
  std::vector<Notice> notices_;
  std::vector<std::string> lines_;
  // Declared last so it is destroyed first, before the vectors its callbacks append to and the
  // directory it points into.
  std::unique_ptr<platform::ScopedPlatform> scoped_;
};

const char kAppStrings[] = "Sample.app/Contents/Resources/en.lproj/Localizable.strings";
// "%%" appears in two texts so the cases can show when formatting collapses it to "%" and when it
// stays.
const char kTexts[] =
    "\"AppleJavaMinVersionError\" = \"Java %@ or later is needed by %@.\";\n"
    "\"tirsel.InternalError\" = \"Internal error: %@ (%@), 100%%\";\n"
    "\"Plain\" = \"100%% done %@ %s %n\";\n"
    "\"Directives\" = \"%s %n %d %x %@\";\n";

TEST_F(Dialogs, TextLookupFormattingAndHeader) {
  // With info1 set, the placeholders take info1 then info2 in order, one left without an argument
  // stays, and "%%" becomes "%". With info1 absent the text is unformatted, even when info2 is
  // given. Example: "tirsel.InternalError" with "Could not load JRE." alone fills the first "%@",
  // keeps the second, and turns "100%%" into "100%".
  struct Case {
    const char* name;
    PlistValue::Dictionary info;
    std::string key;
    std::optional<std::string> info1, info2;
    Notice expected;
  } cases[] = {
      {"two arguments", {{"CFBundleName", "Sample"}}, "AppleJavaMinVersionError", "11", "Sample",
       {"Sample", "Java 11 or later is needed by Sample."}},
      {"a placeholder without argument stays", {{"CFBundleName", "Sample"}}, "AppleJavaMinVersionError",
       "11", std::nullopt, {"Sample", "Java 11 or later is needed by %@."}},
      {"one argument", {{"CFBundleName", "Sample"}}, "tirsel.InternalError", "Could not load JRE.",
       std::nullopt, {"Sample", "Internal error: Could not load JRE. (%@), 100%"}},
      {"no argument: unformatted", {{"CFBundleName", "Sample"}}, "Plain", std::nullopt, std::nullopt,
       {"Sample", "100%% done %@ %s %n"}},
      {"second argument alone: unformatted", {{"CFBundleName", "Sample"}}, "Plain", std::nullopt, "x",
       {"Sample", "100%% done %@ %s %n"}},
      {"other directives shown literally", {{"CFBundleName", "Sample"}}, "Directives", "a", "b",
       {"Sample", "%s %n %d %x a"}},
      {"missing key shows the key", {{"CFBundleName", "Sample"}}, "NonWritablePackDir", std::nullopt,
       std::nullopt, {"Sample", "NonWritablePackDir"}},
      {"no bundle name: no header", {}, "NonWritablePackDir", std::nullopt, std::nullopt,
       {std::nullopt, "NonWritablePackDir"}},
      {"bundle name of another type: no header", {{"CFBundleName", 7}}, "NonWritablePackDir",
       std::nullopt, std::nullopt, {std::nullopt, "NonWritablePackDir"}},
  };
  writeStrings(kAppStrings, kTexts);
  // Info.plist is rewritten before each call, so the header follows that case. A CFBundleName of
  // 7, which is not text, gives no header, and a key absent from the table shows as the text
  // itself.
  for (const auto& c : cases) {
    test::writeBundle(app(), c.info);
    notices_.clear();
    Launcher::displayError(c.key, c.info1, c.info2);
    EXPECT_EQ(notices_, std::vector<Notice>{c.expected}) << c.name;
  }
  EXPECT_TRUE(lines_.empty());

  // The one- and two-argument forms are the three-argument form.
  test::writeBundle(app(), {{"CFBundleName", "Sample"}});
  notices_.clear();
  Launcher::displayError("Plain");
  Launcher::displayError("tirsel.InternalError", std::optional<std::string>("boom"));
  EXPECT_EQ(notices_, (std::vector<Notice>{{"Sample", "100%% done %@ %s %n"},
                                           {"Sample", "Internal error: boom (%@), 100%"}}));
}

TEST_F(Dialogs, MessagesBundleUnderTheBaseDirectory) {
  // A table found in the messages bundle wins over the application's own, whose "k" text is never
  // expected below.
  std::string messages = ".kolvane/Messages.bundle/Contents/Resources/en.lproj/Localizable.strings";
  writeStrings(kAppStrings, "\"k\" = \"from the application\";");
  // "$APP_PACKAGE" twice, each replaced: <app>/Contents/<app>.
  writeStrings("$APP/Contents/$APP/" + messages, "\"k\" = \"twice\";");
  writeStrings("base/" + messages, "\"k\" = \"from base\";");
  writeStrings("work/" + messages, "\"k\" = \"relative\";");
  test::makeDirectories(root_ / "empty-base");

  struct Case {
    const char* name;
    PlistValue baseDir;
    std::optional<std::string> text;  // none: the not-found line instead
  } cases[] = {
      {"plain directory", root_ / "base", "from base"},
      {"$APP_PACKAGE twice", "$APP_PACKAGE/Contents/$APP_PACKAGE", "twice"},
      {"no messages bundle there", root_ / "empty-base", std::nullopt},
      {"nothing there", root_ / "missing", std::nullopt},
      {"empty: relative to the working directory", "", "relative"},
      {"not a text", PlistValue::List{"x"}, std::nullopt},
  };
  // An empty base directory resolves against the working directory, so the test moves into work,
  // where the "relative" table lies.
  std::string previous = std::filesystem::current_path();
  std::filesystem::current_path(root_ / "work");
  for (const auto& c : cases) {
    test::writeBundle(app(), {{"CFBundleName", "Sample"}, {"kvn.baseDir", c.baseDir}});
    notices_.clear();
    lines_.clear();
    Launcher::displayError("k", std::nullopt, std::nullopt);
    // A found text shows with no log line; otherwise no notice appears, and exactly one log line
    // names the key.
    if (c.text) {
      EXPECT_EQ(notices_, (std::vector<Notice>{{"Sample", *c.text}})) << c.name;
      EXPECT_TRUE(lines_.empty()) << c.name;
    } else {
      EXPECT_TRUE(notices_.empty()) << c.name;
      ASSERT_EQ(lines_.size(), 1u) << c.name;
      std::smatch match;
      EXPECT_TRUE(std::regex_match(lines_[0], match, std::regex(kNotFoundPattern))) << lines_[0];
      EXPECT_EQ(match[1].str(), "k");
    }
  }
  std::filesystem::current_path(previous);
}

// The same entry in six byte forms must give the same notice, with the non-ASCII bytes passed
// through unchanged.
TEST_F(Dialogs, StringsFileInEachEncodingAndForm) {
  std::string text = "\"AppleJavaMinVersionError\" = \"Java %@ f\xC3\xBCr %@ \xF0\x9F\x98\x80\";\n";
  PlistValue asPlist(PlistValue::Dictionary{{"AppleJavaMinVersionError", "Java %@ f\xC3\xBCr %@ \xF0\x9F\x98\x80"}});
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"UTF-8", text},
      {"UTF-8 with BOM", "\xEF\xBB\xBF" + text},
      {"UTF-16LE", test::utf16WithBom(text, false)},
      {"UTF-16BE", test::utf16WithBom(text, true)},
      {"XML property list", test::plistBytes(asPlist, PlistFormat::Xml)},
      {"binary property list", test::plistBytes(asPlist, PlistFormat::Binary)},
  };
  test::writeBundle(app(), {{"CFBundleName", "Sample"}});
  for (const auto& c : cases) {
    writeStrings(kAppStrings, c.bytes);
    notices_.clear();
    Launcher::displayError("AppleJavaMinVersionError", "11", "Sample");
    EXPECT_EQ(notices_, (std::vector<Notice>{{"Sample", "Java 11 f\xC3\xBCr Sample \xF0\x9F\x98\x80"}}))
        << c.name;
  }

  // A malformed file is no table: the key is shown.
  writeStrings(kAppStrings, "\"AppleJavaMinVersionError\" = \"Java %@");
  notices_.clear();
  Launcher::displayError("AppleJavaMinVersionError", "11", "Sample");
  EXPECT_EQ(notices_, (std::vector<Notice>{{"Sample", "AppleJavaMinVersionError"}}));
}

// The real notice and log line on standard error, with the main bundle
// named by ZUN_TEST_APP.
TEST(DialogsChild, DISABLED_ShowOnStandardError) {
  // The DISABLED_ prefix keeps gtest from running this in a normal pass; DialogsProcess runs it by
  // name in a child. No callbacks are set, so output takes the platform's default route to
  // standard error.
  ZUN_CHILD_ONLY();
  platform::Platform platform;
  platform.mainBundlePath = std::getenv("ZUN_TEST_APP");
  platform::ScopedPlatform scoped(platform);
  Launcher::displayError("AppleJavaMinVersionError", "11", "Sample");
  Launcher::displayError("NonWritablePackDir");
}

// Each notice reaches standard error as a "zun-client notice: " line carrying the header, then the
// text. "NonWritablePackDir" is not in kTexts, so its key is shown.
TEST(DialogsProcess, NoticeOnStandardError) {
  test::TempDir root;
  test::writeBundle(root / "Sample.app", {{"CFBundleName", "Sample"}});
  test::writeFile(root / kAppStrings, kTexts);
  test::ProcessOptions options;
  options.environment["ZUN_TEST_APP"] = root / "Sample.app";
  options.environment["HOME"] = root.path();
  options.environment["KOLVANE_LOG"] = std::nullopt;
  auto result = test::runChildTest("DialogsChild.DISABLED_ShowOnStandardError", options);
  ASSERT_EQ(result.status, 0) << result.out << result.err;
  EXPECT_EQ(result.err,
            "zun-client notice: Sample\nJava 11 or later is needed by Sample.\n"
            "zun-client notice: Sample\nNonWritablePackDir\n");

  // Without a messages bundle only the system log line is written.
  test::writeBundle(root / "Sample.app", {{"CFBundleName", "Sample"}, {"kvn.baseDir", root / "none"}});
  result = test::runChildTest("DialogsChild.DISABLED_ShowOnStandardError", options);
  ASSERT_EQ(result.status, 0) << result.out << result.err;
  // Each log line starts with a millisecond timestamp and the process name with its id. {2}
  // demands exactly two such lines, one per call in the child, and nothing else.
  std::regex lines(std::string(R"((\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} dialogs_test\[\d+\] )") +
                   kNotFoundPattern + R"(\n){2})");
  EXPECT_TRUE(std::regex_match(result.err, lines)) << result.err;
}

}  // namespace
}  // namespace zun
