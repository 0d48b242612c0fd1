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
//   focus rules apply; the request follows a nudge of that root (see
//   x11_server_time.h), so that the manager's "now" is later than any focus
//   given before. Only otherwise does the activator raise the window and hand
//   it the focus itself, as a manager would by its input model
//   (x11_input_model.h).
// - Every focus change and request carries a server time that the activator
//   took, later than the one it gave an earlier window that takes the focus
//   in its own time (WM_TAKE_FOCUS), so that a late answer loses.
// - An activation is asked only once the one before has taken effect. A
//   manager acts on requests in its own time, and one asked twice at once
//   may end with the first window active; so after asking a manager to
//   activate a window that takes the focus, the next activation waits until
//   the manager names that window in the root's `_NET_ACTIVE_WINDOW` or the
//   focus enters it, or `kActivationTakesEffect` has passed, however often
//   the root's properties change meanwhile. A window that takes no focus has
//   nothing to wait for: the manager raises it before it acts on the next
//   request. Raising and focusing a window itself takes effect at once.
//
// The desktop is read once, at the first look-up, and both look-ups answer
// from that reading, a process's look-up reading only where its own windows
// stand; an activation waits for no reply of its own, but for the window's
// input model where the activator focuses it itself. So a whole run costs a
// fixed handful of round trips however many windows there are.
#pragma once

#include <chrono>
#include <optional>
#include <vector>

#include "running_applications.h"
#include "x11_connection.h"
#include "x11_desktop.h"
#include "x11_input_model.h"
#include "x11_server_time.h"

// The longest an activation waits for the one before it to take effect.
inline constexpr std::chrono::milliseconds kActivationTakesEffect{1000};

class X11RunningApplications final : public RunningApplications {
 public:
  // Connects to the display named by DISPLAY, and nudges the first screen's
  // root for a server time to stamp the first request with. When there is no
  // display, it cannot be opened or it is lost, there are no running
  // applications. Never prints.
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
  using Clock = std::chrono::steady_clock;

  // A manager's activation that has been asked for: the root whose
  // `_NET_ACTIVE_WINDOW` will name `window`, and the requests for the
  // window's input model and that root property, read only when another
  // activation follows.
  struct Requested {
    xcb_window_t root;
    xcb_window_t window;
    InputModelRequest model;
    xcb_get_property_cookie_t activeWindow;
  };

  // What the events have told of the activation awaited.
  struct Watch {
    xcb_window_t root = XCB_WINDOW_NONE;
    xcb_window_t window = XCB_WINDOW_NONE;
    bool activeWindowChanged = false;
    bool focusEntered = false;
  };

  X11Desktop& desktop();
  const DesktopScreen* screenHolding(xcb_window_t window);
  void awaitEarlierActivation();
  // Whether the manager's `_NET_ACTIVE_WINDOW` names the awaited window, once
  // a read of it sent earlier is answered (and waits for nothing).
  std::optional<bool> activeWindowNamesAwaited(unsigned sequence);
  // A server time for the next stamp: the latest seen once every nudge sent
  // has come back, taken afresh through `root` while there is none or it is
  // not later than `takeFocusTime_`. None when the display stopped answering.
  std::optional<xcb_timestamp_t> stampFor(xcb_window_t root);
  // Hands each event that has come to `time_` and `watch_`: all that the
  // connection holds, or with `readMore` false only those already read from
  // it (so that nothing read is left unseen before waiting for more).
  void takeEvents(bool readMore = true);
  // Sends what is buffered and waits until more comes or `deadline` passes;
  // false once it has passed or the connection is lost.
  bool awaitMore(Clock::time_point deadline);

  X11Connection connection_;
  ServerTime time_{connection_};
  std::optional<X11Desktop> desktop_;
  bool requested_ = false;
  std::optional<Requested> awaited_;
  Watch watch_;
  // The time that the last WM_TAKE_FOCUS carried (sent by the activator, or
  // by a manager it asked), whose answer may still come.
  std::optional<xcb_timestamp_t> takeFocusTime_;
};
