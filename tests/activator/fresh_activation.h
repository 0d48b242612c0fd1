// A user's activation of a window through a pager, as a click makes it: a
// `_NET_ACTIVE_WINDOW` request stamped with the server's time of the moment.
#pragma once

#include <chrono>
#include <functional>
#include <optional>

#include "test_support.h"

// After anything that includes gtest: Xlib defines macros (None, Bool) that
// gtest's own names collide with.
#include <X11/Xlib.h>

// A time the server has just given out, taken from a property change on
// `root` that the root's window manager sees too; a manager that stamps the
// focus it hands on with the time of the last event it handled (icewm,
// fluxbox) then hands it on later than any focus given before, so that an
// application's answer to an earlier WM_TAKE_FOCUS, however late, cannot win
// over it. None when no time came within `limit`.
std::optional<Time> freshServerTime(Display* display, Window root,
                                    std::chrono::milliseconds limit = std::chrono::seconds(10));

// Asks the window manager of `root` to activate `window` as a user's pager
// does (source indication 2), stamped with `freshServerTime`.
void requestActivationNow(Display* display, Window root, Window window);

// Activates `window` as its user would, and waits until `arrived` holds and
// still does once `settle` has let whatever was underway end; whether it did
// within `limit`. A manager taking windows over may hand the focus to one of
// them at a time that no request can beat (fluxbox sends WM_TAKE_FOCUS with
// CurrentTime then), which a Java-style window answers in its own time: so
// `settle` runs before the request too, and where the focus was taken back
// all the same, or nothing came of the request for a while, the user asks
// again.
bool activateAsUser(Display* display, Window root, Window window,
                    const std::function<bool()>& arrived, const std::function<void()>& settle,
                    std::chrono::milliseconds limit);
