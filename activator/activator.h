// What the activator does: bring the Dock, then the application of the process
// that started it, to the front.
#pragma once

#include "running_applications.h"

inline constexpr std::string_view kDockBundleIdentifier = "com.apple.dock";

// Activates the first running Dock (if any), then the application of the
// parent process (if any), both with NSApplicationActivateIgnoringOtherApps.
// Always in that order; a missing application or a refused activation skips
// only its own step. Prints nothing.
void activateDockThenParent(RunningApplications& applications);
