#include "log.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <sstream>

#include "support/self_process.h"

namespace zun {
namespace {

// The messages of the system log lines on a child's standard error, without
// their time, process name and pid.
std::vector<std::string> logMessages(const std::string& err) {
  static const std::regex line(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} log_test\[\d+\] (.*))");
  std::vector<std::string> messages;
  std::istringstream in(err);
  std::string text;
  std::smatch match;
  while (std::getline(in, text))
    messages.push_back(std::regex_match(text, match, line) ? match[1].str() : "unexpected: " + text);
  return messages;
}

// Writes one debug line, changes KOLVANE_LOG as ZUN_TEST_FLIP says, then
// writes another debug line and an always-on line.
TEST(LogChild, DISABLED_WritesLines) {
  ZUN_CHILD_ONLY();
  _DLog("%s [Line %d] first %@", "int launcher_main(int, char **)", 10, std::string("a"));
  if (const char* flip = std::getenv("ZUN_TEST_FLIP")) {
    if (std::string(flip) == "unset") unsetenv("KOLVANE_LOG");
    else setenv("KOLVANE_LOG", flip, 1);
  }
  _DLog("%s [Line %d] second %d", "f", 11, 2);
  alwaysLog("%s [Line %d] Unpack task failed.", {"+[Unpacker unpack:withProgress:]", 12});
}

TEST(DebugLog, OnForExactlyYesDecidedAtTheFirstCall) {
  const std::vector<std::string> always{"+[Unpacker unpack:withProgress:] [Line 12] Unpack task failed."};
  std::vector<std::string> on{"int launcher_main(int, char **) [Line 10] first a", "f [Line 11] second 2"};
  on.insert(on.end(), always.begin(), always.end());
  struct Case {
    std::optional<std::string> value;  // none: unset
    std::optional<std::string> flip;
    bool debugOn;
  } cases[] = {
      {std::nullopt, std::nullopt, false}, {"", std::nullopt, false},
      {"YES", std::nullopt, false},        {"Yes", std::nullopt, false},
      {"yes ", std::nullopt, false},       {" yes", std::nullopt, false},
      {"1", std::nullopt, false},          {"true", std::nullopt, false},
      {"yes", std::nullopt, true},
      // A change after the first line has no effect either way.
      {"no", "yes", false},                {std::nullopt, "yes", false},
      {"yes", "unset", true},              {"yes", "no", true},
  };
  for (const auto& c : cases) {
    test::ProcessOptions options;
    options.environment["KOLVANE_LOG"] = c.value;
    if (c.flip) options.environment["ZUN_TEST_FLIP"] = *c.flip;
    auto result = test::runChildTest("LogChild.DISABLED_WritesLines", options);
    std::string name = c.value ? "\"" + *c.value + "\"" : "unset";
    ASSERT_EQ(result.status, 0) << name << result.out << result.err;
    EXPECT_EQ(logMessages(result.err), c.debugOn ? on : always) << name;
  }
}

}  // namespace
}  // namespace zun
