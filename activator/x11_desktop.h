// What the activator reads of an X11 desktop: each screen's top-level client
// windows, with the properties that identify their applications, read in a
// fixed handful of round trips whatever the number of windows.
//
// - An EWMH window manager runs on a screen when the root's
//   `_NET_SUPPORTING_WM_CHECK` names a live window whose own
//   `_NET_SUPPORTING_WM_CHECK` names itself. It takes activation requests when
//   the root's `_NET_SUPPORTED` lists `_NET_ACTIVE_WINDOW`.
// - A root's child stands for its client window: itself when it is a client,
//   else the nearest descendant that is, within a reparenting manager's frame
//   (a few levels down), else itself. A client carries `WM_STATE` or is listed
//   by the screen's running manager.
// - While such a manager runs and publishes its lists, a screen's windows are
//   those of its `_NET_CLIENT_LIST`, in that order, followed by those only its
//   `_NET_CLIENT_LIST_STACKING` holds. They are stacked as the root's children
//   are, bottom to top; a window that no child stands for is placed as the
//   manager's stacking list (else its client list) places it. A list left
//   behind by a manager that has gone counts as absent.
// - Otherwise they are the clients of the root's mapped children, bottom to
//   top.
// - A window's bundle identifier is the class part of its `WM_CLASS`, its
//   process its `_NET_WM_PID`; it is minimized when its `WM_STATE` is iconic or
//   its `_NET_WM_STATE` holds `_NET_WM_STATE_HIDDEN`.
#pragma once

#include <sys/types.h>
#include <xcb/xcb.h>

#include <optional>
#include <string>
#include <vector>

#include "x11_connection.h"

struct DesktopWindow {
  xcb_window_t id = XCB_WINDOW_NONE;
  std::optional<std::string> windowClass;  // none: no readable WM_CLASS
  std::optional<pid_t> pid;
  bool minimized = false;
};

struct DesktopScreen {
  int number = 0;  // as the connection counts screens
  bool managerTakesActivation = false;
  std::vector<DesktopWindow> listed;   // the manager's order, else bottom to top
  std::vector<DesktopWindow> stacked;  // bottom to top
};

// Every screen of `connection`, in screen order; none when it is not usable.
// A window that goes away while being read keeps its place without a class or
// process.
std::vector<DesktopScreen> readDesktop(X11Connection& connection);
