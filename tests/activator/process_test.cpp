// The built activator without a usable display: silent, status 0.
#include <gtest/gtest.h>

#include <chrono>

#include "activator.h"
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

// The listener's queue completes the connection, so the activator sends its
// set-up request and waits for an answer that never comes. Its caller may
// have left SIGALRM blocked and ignored; the bound holds all the same.
TEST(ActivatorProcess, DisplayThatNeverAnswersEndsTheRunSilentlyInTime) {
  for (const bool alarmBlocked : {false, true}) {
    SCOPED_TRACE(alarmBlocked ? "SIGALRM blocked and ignored by the caller" : "as usual");
    LocalDisplayListener listener;
    ASSERT_FALSE(listener.display().empty()) << "no free local display number";
    TempDir dir;
    const EnvironmentChanges changes{{"DISPLAY", listener.display()}};
    const auto timeout = kLongestRun + std::chrono::seconds(2);
    const auto started = std::chrono::steady_clock::now();
    const auto result = alarmBlocked
                            ? runActivatorWithAlarmBlockedAndIgnored(dir, changes, timeout)
                            : runActivator(dir, {}, changes, timeout);
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(result.signal, 0) << "it outlived its bound and was killed";
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
    EXPECT_GE(took, kLongestRun) << "it did not wait for the display at all";
  }
}

}  // namespace
