/*
 * Runs the two activation steps against the abstract RunningApplications interface; the Dock is
 * found by bundle identifier and the parent through getppid().
 */
#include "activator.h"

#include <unistd.h>

void activateDockThenParent(RunningApplications& applications) {
  const auto docks = applications.runningApplicationsWithBundleIdentifier(kDockBundleIdentifier);
  if (!docks.empty()) {
    applications.activateWithOptions(docks.front(), NSApplicationActivateIgnoringOtherApps);
  }

  if (const auto parent = applications.runningApplicationWithProcessIdentifier(getppid())) {
    applications.activateWithOptions(*parent, NSApplicationActivateIgnoringOtherApps);
  }
}
