// The least a window manager does that the activator relies on, played by a
// thread of the test on a connection of its own: it maps and configures the
// windows of a root as asked, and acts on each `_NET_ACTIVE_WINDOW` request by
// raising and focusing the window and naming it in the root's
// `_NET_ACTIVE_WINDOW`. Its EWMH properties (check window, supported atoms,
// client lists) are for the test to publish as each case needs.
#pragma once

#include <string>

#include "event_thread.h"

class ActingManager {
 public:
  // Manages screen `screen` of `displayName`; `connected()` is false when it
  // cannot, as when another client already redirects that root.
  ActingManager(const std::string& displayName, int screen = 0);

  bool connected() const { return connected_; }

 private:
  EventThread connection_;
  bool connected_ = false;
};
