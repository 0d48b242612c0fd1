/*
 * Takes the server's time from property changes on watched roots: nudge appends then deletes the
 * connection's own property, and observe counts that nudge seen at its delete event, keeping the
 * latest time of any property change.
 */
#include "x11_server_time.h"

#include <cstdint>

void ServerTime::nudge(xcb_window_t root) {
  xcb_connection_t* const c = connection_.get();
  // Selects property changes only at a root's first nudge, since setting the event mask again
  // replaces this connection's earlier selection.
  if (watched_.insert(root).second) {
    const uint32_t propertyChanges = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_change_window_attributes(c, root, XCB_CW_EVENT_MASK, &propertyChanges);
  }
  // Not empty, so that the append is a change even if a run that was killed
  // midway left the property behind.
  const uint32_t value = 0;
  xcb_change_property(c, XCB_PROP_MODE_APPEND, root, connection_.ownProperty(), XCB_ATOM_CARDINAL,
                      32, 1, &value);
  xcb_delete_property(c, root, connection_.ownProperty());
  ++nudgesSent_;
}

void ServerTime::observe(const xcb_generic_event_t& event) {
  if ((event.response_type & 0x7f) != XCB_PROPERTY_NOTIFY) return;
  const auto& notify = reinterpret_cast<const xcb_property_notify_event_t&>(event);
  if (!latest_ || later(notify.time, *latest_)) latest_ = notify.time;
  if (notify.atom == connection_.ownProperty() && notify.state == XCB_PROPERTY_DELETE &&
      watched_.count(notify.window) != 0 && nudgeUnderway()) {
    ++nudgesSeen_;
    lastNudge_ = notify.time;
  }
}

bool ServerTime::later(xcb_timestamp_t a, xcb_timestamp_t b) {
  // The signed difference survives the wrap: for a = 5 and b = 0xFFFFFFFB, a - b is 10, so a is
  // later.
  return static_cast<int32_t>(a - b) > 0;
}
