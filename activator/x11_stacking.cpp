#include "x11_stacking.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

namespace {

// A reparenting manager holds its client a level or two inside the frame;
// a window deeper than this is no client of a frame's, and every level
// costs one more round trip.
constexpr std::size_t kFrameDepth = 3;

struct Tree {
  bool read = false;  // false when the window has gone
  xcb_window_t root = XCB_WINDOW_NONE;
  xcb_window_t parent = XCB_WINDOW_NONE;
  std::vector<xcb_window_t> children;  // bottom to top
};

using Trees = std::unordered_map<xcb_window_t, Tree>;

// The trees of `windows` into `trees`, in one round trip.
void readTrees(X11Connection& connection, const std::vector<xcb_window_t>& windows, Trees& trees) {
  std::vector<xcb_query_tree_cookie_t> cookies;
  cookies.reserve(windows.size());
  for (const xcb_window_t window : windows) {
    cookies.push_back(xcb_query_tree(connection.get(), window));
  }
  xcb_flush(connection.get());
  for (std::size_t i = 0; i < windows.size(); ++i) {
    Tree& tree = trees[windows[i]];
    const XcbReply<xcb_query_tree_reply_t> reply(
        xcb_query_tree_reply(connection.get(), cookies[i], nullptr));
    if (!reply) continue;
    tree.read = true;
    tree.root = reply->root;
    tree.parent = reply->parent;
    const xcb_window_t* children = xcb_query_tree_children(reply.get());
    tree.children.assign(children, children + xcb_query_tree_children_length(reply.get()));
  }
}

// One window's way up to its frame.
struct Walk {
  std::size_t question;
  std::size_t window;
  std::vector<xcb_window_t> path;  // the window, then its ancestors; last the frame once found
  enum class State { walking, framed, lost } state = State::walking;
};

// Takes one step up from the last window on `walk`'s path, whose tree is known.
void stepUp(Walk& walk, const Trees& trees,
            const std::unordered_map<xcb_window_t, std::size_t>& topLevelIndex) {
  const Tree& tree = trees.at(walk.path.back());
  if (!tree.read) {
    walk.state = Walk::State::lost;
  } else if (tree.parent == tree.root) {
    walk.state = topLevelIndex.count(walk.path.back()) != 0 ? Walk::State::framed
                                                            : Walk::State::lost;
  } else if (topLevelIndex.count(tree.parent) != 0) {
    walk.path.push_back(tree.parent);
    walk.state = Walk::State::framed;
  } else if (walk.path.size() >= kFrameDepth) {
    walk.state = Walk::State::lost;
  } else {
    walk.path.push_back(tree.parent);
  }
}

// The place of a walk whose frame holds other windows asked about too: the
// index of each window on its path among its parent's children, from the
// frame down; none when a window is no longer among them.
std::optional<StackingPlace> placeInside(const Walk& walk, std::size_t frameIndex,
                                         const Trees& trees) {
  StackingPlace place{frameIndex};
  for (std::size_t i = walk.path.size() - 1; i > 0; --i) {
    const Tree& parent = trees.at(walk.path[i]);
    const auto child = std::find(parent.children.begin(), parent.children.end(), walk.path[i - 1]);
    if (!parent.read || child == parent.children.end()) return std::nullopt;
    place.push_back(static_cast<std::size_t>(child - parent.children.begin()));
  }
  return place;
}

}  // namespace

std::vector<std::vector<std::optional<StackingPlace>>> readStackingPlaces(
    X11Connection& connection, const std::vector<StackingQuestion>& questions) {
  std::vector<std::vector<std::optional<StackingPlace>>> places;
  std::vector<std::unordered_map<xcb_window_t, std::size_t>> topLevelIndex;
  std::vector<Walk> walks;
  for (std::size_t q = 0; q < questions.size(); ++q) {
    places.emplace_back(questions[q].windows.size());
    auto& index = topLevelIndex.emplace_back();
    for (std::size_t i = 0; i < questions[q].topLevel.size(); ++i) {
      index.emplace(questions[q].topLevel[i], i);
    }
    for (std::size_t w = 0; w < questions[q].windows.size(); ++w) {
      walks.push_back({q, w, {questions[q].windows[w]}});
    }
  }
  if (!connection.usable()) return places;

  // Each pass takes every walk one step up; a pass that finds all the trees
  // it needs already read costs no round trip.
  Trees trees;
  for (bool walking = !walks.empty(); walking;) {
    std::vector<xcb_window_t> wanted;
    std::unordered_set<xcb_window_t> isWanted;
    for (const Walk& walk : walks) {
      const xcb_window_t last = walk.path.back();
      if (walk.state == Walk::State::walking && trees.count(last) == 0 &&
          isWanted.insert(last).second) {
        wanted.push_back(last);
      }
    }
    if (!wanted.empty()) readTrees(connection, wanted, trees);
    walking = false;
    for (Walk& walk : walks) {
      if (walk.state != Walk::State::walking) continue;
      stepUp(walk, trees, topLevelIndex[walk.question]);
      walking = walking || walk.state == Walk::State::walking;
    }
  }

  // Windows that share a frame are told apart by their places inside it,
  // which needs the frame's own children.
  std::vector<std::unordered_map<xcb_window_t, int>> held(questions.size());
  for (const Walk& walk : walks) {
    if (walk.state == Walk::State::framed) ++held[walk.question][walk.path.back()];
  }
  std::vector<xcb_window_t> sharedFrames;
  for (const auto& frames : held) {
    for (const auto& [frame, count] : frames) {
      if (count > 1 && trees.count(frame) == 0) sharedFrames.push_back(frame);
    }
  }
  if (!sharedFrames.empty()) readTrees(connection, sharedFrames, trees);

  for (const Walk& walk : walks) {
    if (walk.state != Walk::State::framed) continue;
    const xcb_window_t frame = walk.path.back();
    const std::size_t frameIndex = topLevelIndex[walk.question].at(frame);
    places[walk.question][walk.window] = held[walk.question][frame] > 1
                                             ? placeInside(walk, frameIndex, trees)
                                             : StackingPlace{frameIndex};
  }
  return places;
}
