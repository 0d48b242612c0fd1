// Where windows stand in the X server's own stacking order, each top-level
// window (a manager's frame) standing for the windows inside it.
#pragma once

#include <vector>

#include "test_support.h"

// After anything that includes gtest: Xlib defines macros (None, Bool) that
// gtest's own names collide with.
#include <X11/Xlib.h>

// The root's child that holds `window` (itself when it is one); none when it
// has gone.
Window topLevelOf(Display* display, Window window);

// Whether the top-level windows that hold `windows`, all on one screen, are
// stacked in that order, bottom to top.
bool stackedInOrder(Display* display, const std::vector<Window>& windows);
