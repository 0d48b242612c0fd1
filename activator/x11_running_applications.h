// Running applications on an X11 display: each top-level client window stands
// for one application.
//
// - An EWMH window manager runs on a screen when the root's
//   `_NET_SUPPORTING_WM_CHECK` names a live window whose own
//   `_NET_SUPPORTING_WM_CHECK` names itself.
// - The top-level client windows are, per screen, the root's `_NET_CLIENT_LIST`
//   when such a manager runs and publishes it (one left behind by a manager
//   that has gone counts as absent), else the root's mapped children, each
//   taken as its client window: itself when it carries `WM_STATE`, else its
//   first descendant that does (a reparenting manager's frame), else itself.
// - An application's process id is its window's `_NET_WM_PID`; its bundle
//   identifier is the class part of the window's `WM_CLASS`.
// - Activating asks the window manager with a `_NET_ACTIVE_WINDOW` request when
//   one runs on the window's screen and lists that request in `_NET_SUPPORTED`,
//   so that its own focus rules apply; only otherwise does the activator raise
//   and focus the window itself.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "running_applications.h"

struct _XDisplay;

class X11RunningApplications final : public RunningApplications {
 public:
  // Connects to the display named by DISPLAY. When there is none or it cannot
  // be opened, there are no running applications. Installs process-wide X
  // error handlers so that X errors never print or abort: a failed request is
  // ignored, and a lost connection ends the process with status 0.
  X11RunningApplications();
  ~X11RunningApplications() override;
  X11RunningApplications(const X11RunningApplications&) = delete;
  X11RunningApplications& operator=(const X11RunningApplications&) = delete;

  std::vector<RunningApplication> runningApplicationsWithBundleIdentifier(
      std::string_view bundleIdentifier) override;
  std::optional<RunningApplication> runningApplicationWithProcessIdentifier(pid_t pid) override;
  bool activateWithOptions(RunningApplication application, ActivationOptions options) override;

 private:
  using Window = unsigned long;

  std::vector<Window> topLevelWindows() const;
  bool windowManagerRuns(Window root) const;
  bool windowManagerTakesActivation(Window root) const;
  std::optional<Window> supportingWindowManagerCheck(Window window) const;
  std::optional<std::vector<Window>> publishedClientList(Window root) const;
  std::vector<Window> mappedChildren(Window root) const;
  Window clientWindow(Window frame) const;
  bool carriesWindowManagerState(Window window) const;
  std::optional<std::string> windowClass(Window window) const;
  std::optional<pid_t> windowProcessIdentifier(Window window) const;

  _XDisplay* display_ = nullptr;
};
