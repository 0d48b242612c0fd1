// How a window takes the keyboard focus, by the ICCCM's input models: what
// the input field of its WM_HINTS and its WM_PROTOCOLS say, and how a window
// manager hands it the focus accordingly. Java's toolkit, for one, sets the
// input field off and lists WM_TAKE_FOCUS, then moves the focus to a window
// of its own choosing when asked; a window given the focus directly instead
// does not count itself focused and loses what is typed.
#pragma once

#include <xcb/xcb.h>

#include "x11_connection.h"

enum class InputModel {
  noInput,         // input off, no WM_TAKE_FOCUS: never focused, only raised
  passive,         // input on, no WM_TAKE_FOCUS: focused directly
  locallyActive,   // input on and WM_TAKE_FOCUS: focused directly, then told
  globallyActive,  // input off and WM_TAKE_FOCUS: told, and focuses itself
};

// Whether a window of `model` takes the focus at all.
bool takesFocus(InputModel model);
// Whether a window of `model` is sent WM_TAKE_FOCUS, which it answers in its
// own time with a focus change stamped with the time the message carried.
bool answersTakeFocus(InputModel model);

// The requests that tell a window's model, sent but not yet answered.
struct InputModelRequest {
  xcb_get_property_cookie_t hints;
  xcb_get_property_cookie_t protocols;
};

// Sends the requests for `window`'s model; no round trip of its own.
InputModelRequest requestInputModel(X11Connection& connection, xcb_window_t window);

// The model the answers to `request` tell: waits for them. A window without
// WM_HINTS, or whose hints leave the input field out, takes input, as window
// managers take it; one that has gone (or a lost connection) takes none.
InputModel inputModelFrom(X11Connection& connection, const InputModelRequest& request);

// Raises `window` and hands it the focus as a window manager does by `model`,
// stamping both the focus change and WM_TAKE_FOCUS with `time`, a time the
// server has given out (never CurrentTime, so that the server orders this
// focus change against others by when they were asked for). Sends only.
void raiseAndFocus(X11Connection& connection, xcb_window_t window, InputModel model,
                   xcb_timestamp_t time);
