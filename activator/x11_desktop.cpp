#include "x11_desktop.h"

#include <algorithm>
#include <cstdint>
#include <unordered_map>
#include <unordered_set>

// Each step below sends its requests for all screens and all windows, and
// flushes them, before it reads the first reply, so that a step costs one
// round trip however many windows there are: on a remote display the wait for
// replies, not their number, is what takes time. (Waiting for a reply flushes
// only up to its own request.)

namespace {

// A reparenting manager holds its client a level or two inside the frame;
// deeper windows belong to the client's own toolkit, and every level searched
// costs one more round trip.
constexpr int kFrameDepth = 3;

// Lengths in 32-bit units: more than any WM_CLASS holds, and WM_STATE's two items.
constexpr uint32_t kWholeClass = 1u << 16;
constexpr uint32_t kWmStateLength = 2;
constexpr uint32_t kIconicState = 3;

struct RootFacts {
  std::optional<xcb_window_t> check;  // the window its _NET_SUPPORTING_WM_CHECK names
  bool supportsActivation = false;
  std::optional<std::vector<xcb_window_t>> clientList;
  std::optional<std::vector<xcb_window_t>> stacking;
  std::vector<xcb_window_t> children;  // bottom to top
};

struct WindowFacts {
  bool mapped = false;
  bool carriesState = false;  // has WM_STATE, as a manager's clients do
  bool minimized = false;
  std::optional<std::string> windowClass;
  std::optional<pid_t> pid;
  std::vector<xcb_window_t> children;  // bottom to top
};

std::optional<std::vector<xcb_window_t>> windowsFrom(X11Connection& connection,
                                                     xcb_get_property_cookie_t cookie) {
  xcb_ewmh_get_windows_reply_t list;
  if (xcb_ewmh_get_windows_reply(&connection.ewmh(), cookie, &list, nullptr) == 0) {
    return std::nullopt;
  }
  std::vector<xcb_window_t> windows(list.windows, list.windows + list.windows_len);
  xcb_ewmh_get_windows_reply_wipe(&list);
  return windows;
}

bool listsAtom(X11Connection& connection, xcb_get_property_cookie_t cookie, xcb_atom_t atom) {
  xcb_ewmh_get_atoms_reply_t atoms;
  if (xcb_ewmh_get_atoms_reply(&connection.ewmh(), cookie, &atoms, nullptr) == 0) return false;
  const bool listed =
      std::find(atoms.atoms, atoms.atoms + atoms.atoms_len, atom) != atoms.atoms + atoms.atoms_len;
  xcb_ewmh_get_atoms_reply_wipe(&atoms);
  return listed;
}

std::optional<xcb_window_t> supportingCheckFrom(X11Connection& connection,
                                                xcb_get_property_cookie_t cookie) {
  xcb_window_t window = XCB_WINDOW_NONE;
  if (xcb_ewmh_get_supporting_wm_check_reply(&connection.ewmh(), cookie, &window, nullptr) == 0 ||
      window == XCB_WINDOW_NONE) {
    return std::nullopt;
  }
  return window;
}

std::vector<xcb_window_t> childrenFrom(X11Connection& connection, xcb_query_tree_cookie_t cookie) {
  const XcbReply<xcb_query_tree_reply_t> tree(
      xcb_query_tree_reply(connection.get(), cookie, nullptr));
  if (!tree) return {};
  const xcb_window_t* children = xcb_query_tree_children(tree.get());
  return {children, children + xcb_query_tree_children_length(tree.get())};
}

// The class part of WM_CLASS: two NUL-terminated texts, instance then class.
// Read here rather than through a library reader, which runs past the end of
// an empty property.
std::optional<std::string> classFrom(X11Connection& connection, xcb_get_property_cookie_t cookie) {
  const XcbReply<xcb_get_property_reply_t> property(
      xcb_get_property_reply(connection.get(), cookie, nullptr));
  if (!property || property->type != XCB_ATOM_STRING || property->format != 8) return std::nullopt;
  const auto* begin = static_cast<const char*>(xcb_get_property_value(property.get()));
  const auto* end = begin + xcb_get_property_value_length(property.get());
  const auto* instanceEnd = std::find(begin, end, '\0');
  if (instanceEnd == end) return std::nullopt;
  return std::string(instanceEnd + 1, std::find(instanceEnd + 1, end, '\0'));
}

std::vector<RootFacts> readRoots(X11Connection& connection) {
  xcb_ewmh_connection_t& ewmh = connection.ewmh();
  struct Cookies {
    xcb_get_property_cookie_t check, supported, clientList, stacking;
    xcb_query_tree_cookie_t tree;
  };
  std::vector<Cookies> cookies;
  for (int screen = 0; screen < ewmh.nb_screens; ++screen) {
    const xcb_window_t root = ewmh.screens[screen]->root;
    cookies.push_back(
        {xcb_ewmh_get_supporting_wm_check(&ewmh, root), xcb_ewmh_get_supported(&ewmh, screen),
         xcb_ewmh_get_client_list(&ewmh, screen), xcb_ewmh_get_client_list_stacking(&ewmh, screen),
         xcb_query_tree(connection.get(), root)});
  }
  xcb_flush(connection.get());
  std::vector<RootFacts> roots;
  for (const Cookies& sent : cookies) {
    RootFacts root;
    root.check = supportingCheckFrom(connection, sent.check);
    root.supportsActivation = listsAtom(connection, sent.supported, ewmh._NET_ACTIVE_WINDOW);
    root.clientList = windowsFrom(connection, sent.clientList);
    root.stacking = windowsFrom(connection, sent.stacking);
    root.children = childrenFrom(connection, sent.tree);
    roots.push_back(std::move(root));
  }
  return roots;
}

// Whether a manager runs on each screen. One that has gone leaves its
// properties on the root; the window they name is then destroyed, or its id
// reused by a window that does not name itself.
std::vector<bool> managersRunning(X11Connection& connection, const std::vector<RootFacts>& roots) {
  std::vector<std::optional<xcb_get_property_cookie_t>> cookies;
  for (const RootFacts& root : roots) {
    cookies.push_back(root.check ? std::optional(xcb_ewmh_get_supporting_wm_check(
                                       &connection.ewmh(), *root.check))
                                 : std::nullopt);
  }
  xcb_flush(connection.get());
  std::vector<bool> running;
  for (std::size_t screen = 0; screen < roots.size(); ++screen) {
    running.push_back(cookies[screen] &&
                      supportingCheckFrom(connection, *cookies[screen]) == roots[screen].check);
  }
  return running;
}

std::vector<WindowFacts> readWindows(X11Connection& connection,
                                     const std::vector<xcb_window_t>& windows) {
  xcb_connection_t* const c = connection.get();
  xcb_ewmh_connection_t& ewmh = connection.ewmh();
  struct Cookies {
    xcb_get_window_attributes_cookie_t attributes;
    xcb_get_property_cookie_t wmState, windowClass, pid, netWmState;
    xcb_query_tree_cookie_t tree;
  };
  std::vector<Cookies> cookies;
  cookies.reserve(windows.size());
  for (const xcb_window_t window : windows) {
    cookies.push_back(
        {xcb_get_window_attributes(c, window),
         xcb_get_property(c, false, window, connection.wmState(), XCB_GET_PROPERTY_TYPE_ANY, 0,
                          kWmStateLength),
         xcb_get_property(c, false, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, kWholeClass),
         xcb_ewmh_get_wm_pid(&ewmh, window), xcb_ewmh_get_wm_state(&ewmh, window),
         xcb_query_tree(c, window)});
  }
  xcb_flush(c);

  std::vector<WindowFacts> facts;
  facts.reserve(windows.size());
  for (const Cookies& sent : cookies) {
    WindowFacts window;
    const XcbReply<xcb_get_window_attributes_reply_t> attributes(
        xcb_get_window_attributes_reply(c, sent.attributes, nullptr));
    window.mapped = attributes && attributes->map_state != XCB_MAP_STATE_UNMAPPED;

    const XcbReply<xcb_get_property_reply_t> wmState(
        xcb_get_property_reply(c, sent.wmState, nullptr));
    window.carriesState = wmState && wmState->type != XCB_ATOM_NONE;
    const bool iconic =
        window.carriesState && wmState->format == 32 &&
        xcb_get_property_value_length(wmState.get()) >= 4 &&
        *static_cast<const uint32_t*>(xcb_get_property_value(wmState.get())) == kIconicState;

    window.windowClass = classFrom(connection, sent.windowClass);

    uint32_t pid = 0;
    if (xcb_ewmh_get_wm_pid_reply(&ewmh, sent.pid, &pid, nullptr) != 0) {
      window.pid = static_cast<pid_t>(pid);
    }

    window.minimized = iconic || listsAtom(connection, sent.netWmState, ewmh._NET_WM_STATE_HIDDEN);
    window.children = childrenFrom(connection, sent.tree);
    facts.push_back(std::move(window));
  }
  return facts;
}

DesktopWindow desktopWindow(xcb_window_t id, const WindowFacts& facts) {
  return {id, facts.windowClass, facts.pid, facts.minimized};
}

// The client window of each top-level window: itself when it carries
// WM_STATE, else the nearest descendant that does, else itself. All frames are
// searched together, one level (one round trip) at a time; within a level the
// first window in breadth-first order wins, so that a client's own subwindows
// are never taken for it.
std::vector<DesktopWindow> clientWindows(X11Connection& connection,
                                         const std::vector<xcb_window_t>& topLevel,
                                         const std::vector<WindowFacts>& topLevelFacts) {
  struct Search {
    std::size_t client;
    std::vector<xcb_window_t> level;
  };
  std::vector<DesktopWindow> clients;
  std::vector<Search> searches;
  for (std::size_t i = 0; i < topLevel.size(); ++i) {
    clients.push_back(desktopWindow(topLevel[i], topLevelFacts[i]));
    if (!topLevelFacts[i].carriesState && !topLevelFacts[i].children.empty()) {
      searches.push_back({i, topLevelFacts[i].children});
    }
  }
  for (int depth = 0; depth < kFrameDepth && !searches.empty(); ++depth) {
    std::vector<xcb_window_t> batch;
    for (const Search& search : searches) {
      batch.insert(batch.end(), search.level.begin(), search.level.end());
    }
    const std::vector<WindowFacts> facts = readWindows(connection, batch);
    auto fact = facts.begin();
    std::vector<Search> deeper;
    for (Search& search : searches) {
      std::vector<xcb_window_t> below;
      bool found = false;
      for (const xcb_window_t window : search.level) {
        if (!found && fact->carriesState) {
          clients[search.client] = desktopWindow(window, *fact);
          found = true;
        }
        below.insert(below.end(), fact->children.begin(), fact->children.end());
        ++fact;
      }
      if (!found && !below.empty()) deeper.push_back({search.client, std::move(below)});
    }
    searches = std::move(deeper);
  }
  return clients;
}

// The windows a manager lists, each once: its client list, then any that only
// its stacking list holds.
std::vector<xcb_window_t> listedWindows(const RootFacts& root) {
  std::vector<xcb_window_t> windows;
  std::unordered_set<xcb_window_t> seen;
  for (const auto& list : {root.clientList, root.stacking}) {
    if (!list) continue;
    for (const xcb_window_t window : *list) {
      if (seen.insert(window).second) windows.push_back(window);
    }
  }
  return windows;
}

}  // namespace

std::vector<DesktopScreen> readDesktop(X11Connection& connection) {
  if (!connection.usable()) return {};
  const std::vector<RootFacts> roots = readRoots(connection);
  const std::vector<bool> running = managersRunning(connection, roots);
  std::vector<bool> useLists;
  for (std::size_t screen = 0; screen < roots.size(); ++screen) {
    useLists.push_back(running[screen] && (roots[screen].clientList || roots[screen].stacking));
  }

  // Every screen's windows in one batch: the manager's lists, else the root's children.
  std::vector<xcb_window_t> windows;
  std::vector<std::size_t> firstWindow;
  for (std::size_t screen = 0; screen < roots.size(); ++screen) {
    firstWindow.push_back(windows.size());
    const auto own = useLists[screen] ? listedWindows(roots[screen]) : roots[screen].children;
    windows.insert(windows.end(), own.begin(), own.end());
  }
  firstWindow.push_back(windows.size());
  const std::vector<WindowFacts> facts = readWindows(connection, windows);

  // The mapped top-level windows of the screens without lists, resolved to
  // their clients in one search for all screens.
  std::vector<xcb_window_t> topLevel;
  std::vector<WindowFacts> topLevelFacts;
  std::vector<std::size_t> firstTopLevel;
  for (std::size_t screen = 0; screen < roots.size(); ++screen) {
    firstTopLevel.push_back(topLevel.size());
    if (useLists[screen]) continue;
    for (std::size_t i = firstWindow[screen]; i < firstWindow[screen + 1]; ++i) {
      if (!facts[i].mapped) continue;
      topLevel.push_back(windows[i]);
      topLevelFacts.push_back(facts[i]);
    }
  }
  firstTopLevel.push_back(topLevel.size());
  const std::vector<DesktopWindow> clients = clientWindows(connection, topLevel, topLevelFacts);

  std::vector<DesktopScreen> screens;
  for (std::size_t screen = 0; screen < roots.size(); ++screen) {
    const RootFacts& root = roots[screen];
    DesktopScreen& desktop = screens.emplace_back();
    desktop.number = static_cast<int>(screen);
    desktop.managerTakesActivation = running[screen] && root.supportsActivation;
    if (!useLists[screen]) {
      desktop.listed.assign(clients.begin() + firstTopLevel[screen],
                            clients.begin() + firstTopLevel[screen + 1]);
      desktop.stacked = desktop.listed;
      continue;
    }
    std::unordered_map<xcb_window_t, DesktopWindow> read;
    for (std::size_t i = firstWindow[screen]; i < firstWindow[screen + 1]; ++i) {
      read.emplace(windows[i], desktopWindow(windows[i], facts[i]));
    }
    auto inOrder = [&read](const std::vector<xcb_window_t>& ids) {
      std::vector<DesktopWindow> ordered;
      for (const xcb_window_t id : ids) ordered.push_back(read.at(id));
      return ordered;
    };
    desktop.listed = inOrder(root.clientList ? *root.clientList : *root.stacking);
    desktop.stacked = inOrder(root.stacking ? *root.stacking : *root.clientList);
  }
  return screens;
}
