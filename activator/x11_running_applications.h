// Running applications on an X11 display: each top-level client window stands
// for one application.
//
// - The top-level client windows are the root's `_NET_CLIENT_LIST` where a
//   window manager publishes it, else the root's mapped children, per screen.
// - An application's process id is its window's `_NET_WM_PID`; its bundle
//   identifier is the class part of the window's `WM_CLASS`.
// - Activating sends the window manager a `_NET_ACTIVE_WINDOW` request and
//   raises and focuses the window directly, for displays without a manager.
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
  std::optional<std::vector<Window>> publishedClientList(Window root) const;
  std::vector<Window> mappedChildren(Window root) const;
  std::optional<std::string> windowClass(Window window) const;
  std::optional<pid_t> windowProcessIdentifier(Window window) const;

  _XDisplay* display_ = nullptr;
};
