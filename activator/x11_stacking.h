// Where windows stand in the X server's own stacking order, read upward from
// the windows themselves, so that what is read grows with them and not with
// the rest of the desktop.
//
// A window stands where its frame stands among the root's children (the
// frame being the root's child that holds it, or the window itself when it
// is one), and among the windows of one frame as it stands inside that frame:
// a subwindow stacks with its whole subtree, bottom to top as its parent
// lists its children.
#pragma once

#include <xcb/xcb.h>

#include <cstddef>
#include <optional>
#include <vector>

#include "x11_connection.h"

// A window's place: its frame's index among the root's children, then, from
// the frame down, the index among its siblings of each window on the way to
// it; only as much of it as tells it from the other windows asked about.
// Places compare lexicographically, the higher window's being greater.
using StackingPlace = std::vector<std::size_t>;

struct StackingQuestion {
  xcb_window_t root = XCB_WINDOW_NONE;
  std::vector<xcb_window_t> topLevel;  // the root's children, bottom to top, as read before
  std::vector<xcb_window_t> windows;   // the windows to place, each once
};

// The place of each window of each question, in the same order; none for a
// window that has gone, that lies under no window of `topLevel` (a frame made
// since) or deeper inside its frame than a reparenting manager puts a client.
// All questions are read together, one level (one round trip) at a time from
// the windows up to their frames, and one more only where a frame holds
// several of them. Requests that the caller made before and has not read are
// sent with the first level's.
std::vector<std::vector<std::optional<StackingPlace>>> readStackingPlaces(
    X11Connection& connection, const std::vector<StackingQuestion>& questions);
