#include "activator.h"
#include "x11_running_applications.h"

// Takes no arguments on purpose: the activator behaves the same however it is started.
int main() {
  X11RunningApplications applications;
  activateDockThenParent(applications);
  return 0;
}
