// Running applications on an X11 display: each top-level client window (as
// x11_desktop.h reads them) stands for one application.
//
// - The applications with a bundle identifier are the windows of that
//   `WM_CLASS` class, in listing order: the window manager's, else bottom to top.
// - A process's application is its front window: of the windows whose
//   `_NET_WM_PID` is that process, the topmost in stacking order that is not
//   minimized, or the topmost when all are.
// - Activating asks the window manager with a `_NET_ACTIVE_WINDOW` request when
//   one runs on the window's screen and takes that request, so that its own
//   focus rules apply; only otherwise does the activator raise and focus the
//   window itself.
//
// The desktop is read once, at the first look-up, and both look-ups answer
// from that reading; activating waits for no reply. So a whole run costs a
// fixed handful of round trips however many windows there are.
#pragma once

#include <optional>
#include <vector>

#include "running_applications.h"
#include "x11_connection.h"
#include "x11_desktop.h"

class X11RunningApplications final : public RunningApplications {
 public:
  // Connects to the display named by DISPLAY. When there is none, it cannot
  // be opened or it is lost, there are no running applications. Never prints.
  X11RunningApplications();
  // Waits until the display has taken the activations asked for, if any.
  ~X11RunningApplications() override;
  X11RunningApplications(const X11RunningApplications&) = delete;
  X11RunningApplications& operator=(const X11RunningApplications&) = delete;

  std::vector<RunningApplication> runningApplicationsWithBundleIdentifier(
      std::string_view bundleIdentifier) override;
  std::optional<RunningApplication> runningApplicationWithProcessIdentifier(pid_t pid) override;
  bool activateWithOptions(RunningApplication application, ActivationOptions options) override;

 private:
  const std::vector<DesktopScreen>& desktop();

  X11Connection connection_;
  std::optional<std::vector<DesktopScreen>> desktop_;
  bool requested_ = false;
};
