// The activator's steps, against a layer that records what it is asked.
#include "activator.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

// This is what activateWithOptions reports for the application, so a case can make an activation
// be refused.
struct FakeApplication {
  std::string name;
  std::string bundleIdentifier;
  pid_t pid;
  bool acceptsActivation = true;
};

// Each lookup and each activation is appended to `calls` as text, and every handle carries the
// index of its application in the list given at construction.
class RecordingApplications final : public RunningApplications {
 public:
  explicit RecordingApplications(std::vector<FakeApplication> applications)
      : applications_(std::move(applications)) {}

  std::vector<RunningApplication> runningApplicationsWithBundleIdentifier(
      std::string_view bundleIdentifier) override {
    calls.push_back("applications with bundle identifier " + std::string(bundleIdentifier));
    std::vector<RunningApplication> found;
    // Every match is returned in list order, so with two Docks the one listed first comes first.
    for (size_t i = 0; i < applications_.size(); ++i) {
      if (applications_[i].bundleIdentifier == bundleIdentifier) found.push_back({i});
    }
    return found;
  }

  std::optional<RunningApplication> runningApplicationWithProcessIdentifier(pid_t pid) override {
    calls.push_back("application with process identifier " + std::to_string(pid));
    // Only the first application with that pid is found.
    for (size_t i = 0; i < applications_.size(); ++i) {
      if (applications_[i].pid == pid) return RunningApplication{i};
    }
    return std::nullopt;
  }

  bool activateWithOptions(RunningApplication application, ActivationOptions options) override {
    // at() throws for an id that no lookup handed out.
    const auto& activated = applications_.at(application.id);
    calls.push_back("activate " + activated.name + " with options " + std::to_string(options));
    return activated.acceptsActivation;
  }

  std::vector<std::string> calls;

 private:
  std::vector<FakeApplication> applications_;
};

TEST(ActivatorSteps, ActivateFirstDockThenParentApplication) {
  // The expected parent lookup names getppid() of this test process, so the fake parent
  // application carries that pid.
  const pid_t parent = getppid();
  const std::string dockLookup = "applications with bundle identifier com.apple.dock";
  const std::string parentLookup = "application with process identifier " + std::to_string(parent);
  const FakeApplication dock{"dock", "com.apple.dock", 101};
  const FakeApplication secondDock{"second dock", "com.apple.dock", 102};
  const FakeApplication parentApp{"parent app", "com.example.app", parent};
  const FakeApplication other{"other app", "com.example.other", 103};

  struct Case {
    std::string name;
    std::vector<FakeApplication> running;
    std::vector<std::string> expectedCalls;
  };
  // Each case lists the running applications and the exact calls it expects. Only the first Dock
  // is activated. A missing Dock or parent skips that one activation but not the other lookup. A
  // refused activation does not stop the next step. A parent that is the Dock is activated twice.
  const std::vector<Case> cases{
      {"Dock and parent app",
       {other, dock, parentApp},
       {dockLookup, "activate dock with options 2", parentLookup,
        "activate parent app with options 2"}},
      {"two Docks: the first only",
       {other, dock, parentApp, secondDock},
       {dockLookup, "activate dock with options 2", parentLookup,
        "activate parent app with options 2"}},
      {"no Dock",
       {other, parentApp},
       {dockLookup, parentLookup, "activate parent app with options 2"}},
      {"parent is no application", {dock, other}, {dockLookup, "activate dock with options 2", parentLookup}},
      {"nothing running", {}, {dockLookup, parentLookup}},
      {"activations refused",
       {{"dock", "com.apple.dock", 101, false}, {"parent app", "com.example.app", parent, false}},
       {dockLookup, "activate dock with options 2", parentLookup,
        "activate parent app with options 2"}},
      {"parent is the Dock",
       {{"dock", "com.apple.dock", parent}},
       {dockLookup, "activate dock with options 2", parentLookup, "activate dock with options 2"}},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingApplications applications(c.running);
    // Capturing both streams checks that the steps print nothing, even when an application is
    // missing or refuses activation.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    activateDockThenParent(applications);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // Comparing the vectors checks both the order and the number of calls.
    EXPECT_EQ(applications.calls, c.expectedCalls);
  }
}

}  // namespace
