// What the activator reads of an X11 desktop: each screen's top-level client
// windows, with the properties that identify their applications, and where
// chosen ones stand in the server's stacking order; each in a fixed handful
// of round trips whatever the number of windows.
//
// - An EWMH window manager runs on a screen when the root's
//   `_NET_SUPPORTING_WM_CHECK` names a live window whose own
//   `_NET_SUPPORTING_WM_CHECK` names itself. It takes activation requests when
//   the root's `_NET_SUPPORTED` lists `_NET_ACTIVE_WINDOW`.
// - While such a manager runs and publishes its lists, a screen's windows are
//   those of its `_NET_CLIENT_LIST`, in that order, followed by those only its
//   `_NET_CLIENT_LIST_STACKING` holds. A list left behind by a manager that
//   has gone counts as absent.
// - Otherwise they are the clients of the root's mapped children, bottom to
//   top. A root's child stands for its client window: itself when it carries
//   `WM_STATE`, else the nearest descendant that does within a reparenting
//   manager's frame (a few levels down), else itself.
// - A window's bundle identifier is the class part of its `WM_CLASS`, its
//   process its `_NET_WM_PID`; it is minimized when its `WM_STATE` is iconic or
//   its `_NET_WM_STATE` holds `_NET_WM_STATE_HIDDEN`.
// - Windows stack as x11_stacking.h places them, frames as the root's
//   children are, bottom to top; the windows of one frame as they stand in it,
//   so that the one its manager shows (as a tab) is the topmost. A window
//   that cannot be placed so is placed as the manager's stacking list (else
//   its client list) places it among the others asked about.
#pragma once

#include <sys/types.h>
#include <xcb/xcb.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "x11_connection.h"

struct DesktopWindow {
  xcb_window_t id = XCB_WINDOW_NONE;
  std::optional<std::string> windowClass;  // none: no readable WM_CLASS
  std::optional<pid_t> pid;
};

struct DesktopScreen {
  int number = 0;  // as the connection counts screens
  bool managerTakesActivation = false;
  std::vector<DesktopWindow> windows;  // one per window, in listing order (see above)

  bool holds(xcb_window_t window) const;
};

// One of a screen's windows as `X11Desktop::stacked` orders them.
struct StackedWindow {
  std::size_t index;  // into the screen's `windows`
  bool minimized;
};

class X11Desktop {
 public:
  // Reads every screen of `connection`, which must outlive this object; no
  // screens when it is not usable. A window that goes away while being read
  // keeps its place without a class or process.
  explicit X11Desktop(X11Connection& connection);

  const std::vector<DesktopScreen>& screens() const { return screens_; }

  // The windows that `chosen` picks on each screen (in screen order), bottom
  // to top, each with whether it is minimized. On a screen whose windows a
  // manager lists, only the chosen ones are read: up to their frames, each
  // level of all of them in one round trip.
  std::vector<std::vector<StackedWindow>> stacked(
      const std::function<bool(const DesktopWindow&)>& chosen);

 private:
  // What places a screen's windows, read with them.
  struct Placing {
    xcb_window_t root = XCB_WINDOW_NONE;
    bool listedByManager = false;  // else the windows are bottom to top
    std::vector<bool> minimized;   // of each window, where no manager lists them
    std::vector<xcb_window_t> topLevel;         // the root's children, bottom to top
    std::vector<std::size_t> managersStacking;  // indexes into the windows, bottom to top
  };

  X11Connection& connection_;
  std::vector<DesktopScreen> screens_;
  std::vector<Placing> placing_;  // of each screen
};
