/*
 * Reads the window hierarchy with XQueryTree. topLevelOf climbs through parents until it reaches a
 * child of the root. stackedInOrder maps each window to its top-level window's index among the
 * root's children and checks that those indices never decrease.
 */
#include "stacking.h"

#include <algorithm>
#include <cstddef>
#include <optional>

namespace {

struct Tree {
  Window root = 0;
  Window parent = 0;
  std::vector<Window> children;  // bottom to top
};

std::optional<Tree> treeOf(Display* display, Window window) {
  Tree tree;
  Window* children = nullptr;
  unsigned count = 0;
  // A zero status means the query failed, for example because the window no longer exists.
  if (XQueryTree(display, window, &tree.root, &tree.parent, &children, &count) == 0) {
    return std::nullopt;
  }
  if (children != nullptr) {
    tree.children.assign(children, children + count);
    XFree(children);
  }
  return tree;
}

}  // namespace

Window topLevelOf(Display* display, Window window) {
  for (;;) {
    const auto tree = treeOf(display, window);
    if (!tree) return 0;
    // Given root R and frame F with client C inside it, a query on C yields parent F, and a query
    // on F yields parent R, so F is returned.
    if (tree->parent == tree->root) return window;
    window = tree->parent;
  }
}

bool stackedInOrder(Display* display, const std::vector<Window>& windows) {
  if (windows.empty()) return true;
  const auto window = treeOf(display, windows.front());
  // All windows are assumed to share the first window's root, so only that root's children are
  // searched.
  const auto root = window ? treeOf(display, window->root) : std::nullopt;
  if (!root) return false;
  std::vector<std::ptrdiff_t> places;
  for (const Window window : windows) {
    const auto place =
        std::find(root->children.begin(), root->children.end(), topLevelOf(display, window));
    if (place == root->children.end()) return false;
    places.push_back(place - root->children.begin());
  }
  // Equal indices pass, so two windows in the same frame (for example at places 2, 5 and 5) count
  // as in order.
  return std::is_sorted(places.begin(), places.end());
}
