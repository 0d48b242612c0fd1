// What the activator does: bring the Dock, then the application of the process
// that started it, to the front.
#pragma once

#include <chrono>

#include "running_applications.h"

inline constexpr std::string_view kDockBundleIdentifier = "com.apple.dock";

// The longest the activator runs. The application that started it must never be
// left with a hanging child, as a display that accepts the connection and then
// never answers would otherwise make it; when the time is up the process ends
// quietly with status 0, like any other run.
inline constexpr std::chrono::seconds kLongestRun{3};

// Activates the first running Dock (if any), then the application of the
// parent process (if any), both with NSApplicationActivateIgnoringOtherApps.
// Always in that order; a missing application or a refused activation skips
// only its own step. Prints nothing.
void activateDockThenParent(RunningApplications& applications);
