/*
 * Checks that notices and system log lines reach the sinks injected through a ScopedPlatform. It
 * also checks that a child process running without those sinks writes both to standard error in a
 * fixed format. The child test is disabled so it runs only when RealOutputOnStandardError launches
 * it by name, and it reports its pid so the parent can match the log line.
 */
#include "platform/notice.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <regex>

#include "platform/platform.h"
#include "support/self_process.h"

namespace zun::platform {
namespace {

TEST(Notice, InjectedSinksReceiveNoticeAndLogLine) {
  std::vector<std::pair<std::optional<std::string>, std::string>> notices;
  std::vector<std::string> lines;
  Platform platform;
  platform.notice = [&](const std::optional<std::string>& header, const std::string& text) {
    notices.emplace_back(header, text);
  };
  platform.systemLog = [&](const std::string& message) { lines.push_back(message); };
  ScopedPlatform scoped(platform);
  displayNotice("Sample", "text");
  // A header of nullopt reaches the sink as nullopt, not as an empty text, as the second
  // expectation checks.
  displayNotice(std::nullopt, "no header");
  systemLog("a message");
  ASSERT_EQ(notices.size(), 2u);
  EXPECT_EQ(notices[0], std::make_pair(std::optional<std::string>("Sample"), std::string("text")));
  EXPECT_EQ(notices[1], std::make_pair(std::optional<std::string>(), std::string("no header")));
  EXPECT_EQ(lines, std::vector<std::string>{"a message"});
}

TEST(Notice, DISABLED_ChildWritesToStandardError) {
  ZUN_CHILD_ONLY();
  displayNotice("Sample App", "Java 11 is needed.\nSecond line");
  displayNotice(std::nullopt, "Headerless");
  systemLog("-[Launcher launch] [Line 12] no suitable JRE found.");
  test::childReport(std::to_string(getpid()));
}

TEST(Notice, RealOutputOnStandardError) {
  auto result = test::runChildTest("Notice.DISABLED_ChildWritesToStandardError");
  ASSERT_EQ(result.status, 0) << result.out << result.err;
  auto reports = test::childReports(result);
  ASSERT_EQ(reports.size(), 1u);
  std::string expectedNotices =
      "zun-client notice: Sample App\nJava 11 is needed.\nSecond line\n"
      "zun-client notice:\nHeaderless\n";
  // The notices come first on standard error: a prefix line carrying the header when there is one,
  // then the text, so only the remainder is the log line.
  ASSERT_EQ(result.err.substr(0, expectedNotices.size()), expectedNotices);
  std::string logLine = result.err.substr(expectedNotices.size());
  // The log line starts with a timestamp to milliseconds, the program name and the child's pid, so
  // it is matched against a pattern rather than compared.
  std::regex pattern(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} platform_notice_test\[)" + reports[0] +
                     R"(\] -\[Launcher launch\] \[Line 12\] no suitable JRE found\.\n)");
  EXPECT_TRUE(std::regex_match(logLine, pattern)) << logLine;
}

}  // namespace
}  // namespace zun::platform
