// The X server's own time as the activator takes it. ICCCM and EWMH ask for a
// real server time, never CurrentTime, in every focus change and activation
// request: the server then orders focus changes by when they were asked for,
// so that one answered late cannot undo a newer one. The server hands its
// time out only in events; the activator reads it off the property changes it
// watches on the roots, among them a "nudge" of its own.
#pragma once

#include <xcb/xcb.h>

#include <optional>
#include <set>

#include "x11_connection.h"

class ServerTime {
 public:
  explicit ServerTime(X11Connection& connection) : connection_(connection) {}

  // Appends the activator's own property to `root` and deletes it again, and
  // watches `root`'s property changes from then on; sends only. A window
  // manager watches its root's properties, so it handles both changes before
  // any request sent after them, and takes their time as its "now", which some
  // (icewm) stamp on the focus they hand on whatever time a request names.
  // Their events bring the time here too.
  void nudge(xcb_window_t root);

  // Takes note of the time that `event` carries, if any.
  void observe(const xcb_generic_event_t& event);

  // The latest time seen in an event; none before the first.
  std::optional<xcb_timestamp_t> latest() const { return latest_; }

  // Whether the events of a nudge are still to come.
  bool nudgeUnderway() const { return nudgesSent_ != nudgesSeen_; }

  // The time of the last nudge whose events came; none before.
  std::optional<xcb_timestamp_t> lastNudge() const { return lastNudge_; }

  // Whether `a` is later than `b`, on the server's clock, which wraps around.
  static bool later(xcb_timestamp_t a, xcb_timestamp_t b);

 private:
  X11Connection& connection_;
  std::set<xcb_window_t> watched_;
  std::optional<xcb_timestamp_t> latest_;
  std::optional<xcb_timestamp_t> lastNudge_;
  unsigned nudgesSent_ = 0;
  unsigned nudgesSeen_ = 0;
};
