// The built activator without a usable display: silent, status 0.
#include <gtest/gtest.h>

#include "test_support.h"

namespace {

TEST(ActivatorProcess, SilentWithStatusZeroWithoutDisplay) {
  struct Case {
    std::string name;
    std::optional<std::string> display;
    std::vector<std::string> arguments;
  };
  const std::vector<Case> cases{
      {"no DISPLAY", std::nullopt, {}},
      {"no DISPLAY, with arguments", std::nullopt, {"--help", "com.apple.dock", ""}},
      {"empty DISPLAY", "", {}},
      {"DISPLAY without a server", ":65123", {}},
      {"malformed DISPLAY", "not a display", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto result = runActivator(dir, c.arguments, {{"DISPLAY", c.display}});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
  }
}

}  // namespace
