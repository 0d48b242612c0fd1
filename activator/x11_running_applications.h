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
// - An activation is asked only once the one before has taken effect: once
//   its screen's manager names that window in the root's `_NET_ACTIVE_WINDOW`,
//   or `kActivationTakesEffect` has passed. A manager acts on requests in its
//   own time, and one asked twice at once may end with the first window
//   active; raising and focusing a window itself takes effect at once.
//
// The desktop is read once, at the first look-up, and both look-ups answer
// from that reading, a process's look-up reading only where its own windows
// stand; an activation waits for no reply of its own. So a whole run costs a
// fixed handful of round trips however many windows there are.
#pragma once

#include <chrono>
#include <optional>
#include <vector>

#include "running_applications.h"
#include "x11_connection.h"
#include "x11_desktop.h"

// The longest an activation waits for the one before it to take effect.
inline constexpr std::chrono::milliseconds kActivationTakesEffect{1000};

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
  // Returns as soon as the request is made, after the one before it, if
  // any, has taken effect (see above).
  bool activateWithOptions(RunningApplication application, ActivationOptions options) override;

 private:
  // A manager's activation that has been asked for: the root whose
  // `_NET_ACTIVE_WINDOW` will name `window`, and the request reading it.
  struct Requested {
    xcb_window_t root;
    xcb_window_t window;
    xcb_get_property_cookie_t activeWindow;
  };

  X11Desktop& desktop();
  void awaitEarlierActivation();

  X11Connection connection_;
  std::optional<X11Desktop> desktop_;
  bool requested_ = false;
  std::optional<Requested> awaited_;
};
