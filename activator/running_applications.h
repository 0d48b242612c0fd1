// The activator's view of the desktop's running applications: just enough to
// look applications up and ask for one to be brought to the front.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

// A set of activation options; bits as in NSApplicationActivationOptions.
using ActivationOptions = unsigned;

// Bring the application forward even when another application is active.
inline constexpr ActivationOptions NSApplicationActivateIgnoringOtherApps = 1u << 1;

// One running application, as an opaque token that only the layer which handed
// it out can interpret. It may refer to an application that has since quit.
struct RunningApplication {
  std::uint64_t id = 0;
  bool operator==(const RunningApplication&) const = default;
};

class RunningApplications {
 public:
  virtual ~RunningApplications() = default;

  // The running applications whose bundle identifier is `bundleIdentifier`, in
  // the platform's order; empty when there is none or the platform cannot say.
  virtual std::vector<RunningApplication> runningApplicationsWithBundleIdentifier(
      std::string_view bundleIdentifier) = 0;

  // The running application of process `pid`, or none.
  virtual std::optional<RunningApplication> runningApplicationWithProcessIdentifier(pid_t pid) = 0;

  // Asks the platform to bring `application` to the front and returns at once,
  // without waiting for the effect. True when the request could be made.
  virtual bool activateWithOptions(RunningApplication application, ActivationOptions options) = 0;
};
