/*
 * Sorts a window into one of four input models from its WM_HINTS and WM_PROTOCOLS, then raises and
 * focuses it by that model. requestInputModel only sends the two property requests, and
 * inputModelFrom waits for their replies later, so the requests for many windows can share one
 * round trip.
 */
#include "x11_input_model.h"

#include <algorithm>
#include <cstdint>

namespace {

// WM_HINTS: flags, then the input field, which counts only when the flags
// hold InputHint; nine 32-bit items in all.
constexpr uint32_t kInputHint = 1u << 0;
constexpr uint32_t kHintsLength = 9;
// More protocols than any window lists.
constexpr uint32_t kProtocolsLength = 64;

}  // namespace

// True also for globallyActive, which gets focus only through the WM_TAKE_FOCUS message that
// raiseAndFocus sends.
bool takesFocus(InputModel model) { return model != InputModel::noInput; }

bool answersTakeFocus(InputModel model) {
  return model == InputModel::locallyActive || model == InputModel::globallyActive;
}

InputModelRequest requestInputModel(X11Connection& connection, xcb_window_t window) {
  xcb_connection_t* const c = connection.get();
  return {xcb_get_property(c, false, window, XCB_ATOM_WM_HINTS, XCB_GET_PROPERTY_TYPE_ANY, 0,
                           kHintsLength),
          xcb_get_property(c, false, window, connection.ewmh().WM_PROTOCOLS, XCB_ATOM_ATOM, 0,
                           kProtocolsLength)};
}

InputModel inputModelFrom(X11Connection& connection, const InputModelRequest& request) {
  xcb_connection_t* const c = connection.get();
  const XcbReply<xcb_get_property_reply_t> hints(xcb_get_property_reply(c, request.hints, nullptr));
  const XcbReply<xcb_get_property_reply_t> protocols(
      xcb_get_property_reply(c, request.protocols, nullptr));
  // If either reply failed, as for a destroyed window or a lost connection, the window is treated
  // as noInput, so raiseAndFocus only raises it.
  if (!hints || !protocols) return InputModel::noInput;

  // Without WM_HINTS or its InputHint flag, input counts as accepted.
  bool input = true;
  // Eight bytes are the flags and input items, so reading fields[1] stays within the value.
  if (hints->format == 32 && xcb_get_property_value_length(hints.get()) >= 8) {
    const auto* fields = static_cast<const uint32_t*>(xcb_get_property_value(hints.get()));
    if ((fields[0] & kInputHint) != 0) input = fields[1] != 0;
  }

  bool takeFocus = false;
  if (protocols->format == 32) {
    const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(protocols.get()));
    // The length is in bytes, so 12 bytes hold three atoms.
    const auto count = xcb_get_property_value_length(protocols.get()) / 4;
    takeFocus = std::find(atoms, atoms + count, connection.wmTakeFocus()) != atoms + count;
  }

  if (takeFocus) return input ? InputModel::locallyActive : InputModel::globallyActive;
  return input ? InputModel::passive : InputModel::noInput;
}

// Only queues requests and flushes nothing, so the caller must flush or sync for them to reach the
// server.
void raiseAndFocus(X11Connection& connection, xcb_window_t window, InputModel model,
                   xcb_timestamp_t time) {
  xcb_connection_t* const c = connection.get();
  const uint32_t above = XCB_STACK_MODE_ABOVE;
  xcb_configure_window(c, window, XCB_CONFIG_WINDOW_STACK_MODE, &above);
  if (model == InputModel::passive || model == InputModel::locallyActive) {
    xcb_set_input_focus(c, XCB_INPUT_FOCUS_PARENT, window, time);
  }
  if (answersTakeFocus(model)) {
    // As ICCCM has a window manager send it: to the window's own client only.
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = connection.ewmh().WM_PROTOCOLS;
    message.data.data32[0] = connection.wmTakeFocus();
    message.data.data32[1] = time;
    xcb_send_event(c, false, window, XCB_EVENT_MASK_NO_EVENT,
                   reinterpret_cast<const char*>(&message));
  }
}
