#include "x11_desktop.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <initializer_list>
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

// The facts of each of `windows`; of those that `childrenOnly` marks, only
// their children (a frame's many decoration windows need no more, and every
// request counts when there are thousands).
std::vector<WindowFacts> readWindows(X11Connection& connection,
                                     const std::vector<xcb_window_t>& windows,
                                     const std::vector<bool>& childrenOnly = {}) {
  xcb_connection_t* const c = connection.get();
  xcb_ewmh_connection_t& ewmh = connection.ewmh();
  struct Cookies {
    bool all;
    xcb_query_tree_cookie_t tree;
    xcb_get_window_attributes_cookie_t attributes;
    xcb_get_property_cookie_t wmState, windowClass, pid, netWmState;
  };
  std::vector<Cookies> cookies;
  cookies.reserve(windows.size());
  for (std::size_t i = 0; i < windows.size(); ++i) {
    const xcb_window_t window = windows[i];
    Cookies& sent = cookies.emplace_back();
    sent.all = childrenOnly.empty() || !childrenOnly[i];
    sent.tree = xcb_query_tree(c, window);
    if (!sent.all) continue;
    sent.attributes = xcb_get_window_attributes(c, window);
    sent.wmState = xcb_get_property(c, false, window, connection.wmState(),
                                    XCB_GET_PROPERTY_TYPE_ANY, 0, kWmStateLength);
    sent.windowClass =
        xcb_get_property(c, false, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, kWholeClass);
    sent.pid = xcb_ewmh_get_wm_pid(&ewmh, window);
    sent.netWmState = xcb_ewmh_get_wm_state(&ewmh, window);
  }
  xcb_flush(c);

  std::vector<WindowFacts> facts;
  facts.reserve(windows.size());
  for (const Cookies& sent : cookies) {
    WindowFacts window;
    window.children = childrenFrom(connection, sent.tree);
    if (!sent.all) {
      facts.push_back(std::move(window));
      continue;
    }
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
    facts.push_back(std::move(window));
  }
  return facts;
}

DesktopWindow desktopWindow(xcb_window_t id, const WindowFacts& facts) {
  return {id, facts.windowClass, facts.pid, facts.minimized};
}

using ClientTest = std::function<bool(xcb_window_t, const WindowFacts&)>;

// The client window of each top-level window: itself when it is a client,
// else the nearest descendant that is, else itself. All frames are searched
// together, one level (one round trip) at a time; within a level the first
// window in breadth-first order wins, so that a client's own subwindows are
// never taken for it. Below the top-level windows that `byIdOnly` marks,
// `isClient` is asked with the window's children alone.
std::vector<DesktopWindow> clientWindows(X11Connection& connection,
                                         const std::vector<xcb_window_t>& topLevel,
                                         const std::vector<WindowFacts>& topLevelFacts,
                                         const std::vector<bool>& byIdOnly,
                                         const ClientTest& isClient) {
  struct Search {
    std::size_t client;
    bool byIdOnly;
    std::vector<xcb_window_t> level;
  };
  std::vector<DesktopWindow> clients;
  std::vector<Search> searches;
  for (std::size_t i = 0; i < topLevel.size(); ++i) {
    clients.push_back(desktopWindow(topLevel[i], topLevelFacts[i]));
    if (!isClient(topLevel[i], topLevelFacts[i]) && !topLevelFacts[i].children.empty()) {
      searches.push_back({i, byIdOnly[i], topLevelFacts[i].children});
    }
  }
  for (int depth = 0; depth < kFrameDepth && !searches.empty(); ++depth) {
    std::vector<xcb_window_t> batch;
    std::vector<bool> childrenOnly;
    for (const Search& search : searches) {
      batch.insert(batch.end(), search.level.begin(), search.level.end());
      childrenOnly.insert(childrenOnly.end(), search.level.size(), search.byIdOnly);
    }
    const std::vector<WindowFacts> facts = readWindows(connection, batch, childrenOnly);
    auto fact = facts.begin();
    std::vector<Search> deeper;
    for (Search& search : searches) {
      std::vector<xcb_window_t> below;
      bool found = false;
      for (const xcb_window_t window : search.level) {
        if (!found && isClient(window, *fact)) {
          clients[search.client] = desktopWindow(window, *fact);
          found = true;
        }
        below.insert(below.end(), fact->children.begin(), fact->children.end());
        ++fact;
      }
      if (!found && !below.empty()) {
        deeper.push_back({search.client, search.byIdOnly, std::move(below)});
      }
    }
    searches = std::move(deeper);
  }
  return clients;
}

// The windows of `lists` in the order of the first, then those that only
// later lists hold, each once.
std::vector<xcb_window_t> merged(
    std::initializer_list<const std::optional<std::vector<xcb_window_t>>*> lists) {
  std::vector<xcb_window_t> windows;
  std::unordered_set<xcb_window_t> seen;
  for (const auto* list : lists) {
    if (!*list) continue;
    for (const xcb_window_t window : **list) {
      if (seen.insert(window).second) windows.push_back(window);
    }
  }
  return windows;
}

// Bottom to top: the windows that the server's own order places, each
// followed by the ones it cannot place that the manager's order (bottom to
// top) puts right above it; those it puts below every placed one come first.
std::vector<xcb_window_t> stackingOrder(const std::vector<xcb_window_t>& placed,
                                        const std::vector<xcb_window_t>& managersOrder) {
  const std::unordered_set<xcb_window_t> isPlaced(placed.begin(), placed.end());
  std::unordered_map<xcb_window_t, std::vector<xcb_window_t>> above;
  std::vector<xcb_window_t> order;
  std::optional<xcb_window_t> below;
  for (const xcb_window_t window : managersOrder) {
    if (isPlaced.count(window) != 0) {
      below = window;
    } else {
      (below ? above[*below] : order).push_back(window);
    }
  }
  for (const xcb_window_t window : placed) {
    order.push_back(window);
    const auto followers = above.find(window);
    if (followers != above.end()) {
      order.insert(order.end(), followers->second.begin(), followers->second.end());
    }
  }
  return order;
}

// What is known of one screen while the desktop is read.
struct ScreenReading {
  RootFacts root;
  std::optional<xcb_get_property_cookie_t> checkCookie;
  bool managerRunning = false;
  bool usesLists = false;
  std::vector<xcb_window_t> listed;     // the manager's lists merged, client list first
  std::vector<WindowFacts> childFacts;  // of root.children
  std::vector<WindowFacts> listedFacts;
  std::vector<DesktopWindow> childClients;  // the client of each of root.children
};

// The root children's and the listed windows' facts of every screen in one
// batch, with whether each screen's manager still runs. A manager that has
// gone leaves its properties on the root; the window they name is then
// destroyed, or its id reused by a window that does not name itself.
void readScreens(X11Connection& connection, std::vector<ScreenReading>& screens) {
  std::vector<xcb_window_t> windows;
  for (ScreenReading& screen : screens) {
    if (screen.root.check) {
      screen.checkCookie = xcb_ewmh_get_supporting_wm_check(&connection.ewmh(), *screen.root.check);
    }
    screen.listed = merged({&screen.root.clientList, &screen.root.stacking});
    windows.insert(windows.end(), screen.root.children.begin(), screen.root.children.end());
    windows.insert(windows.end(), screen.listed.begin(), screen.listed.end());
  }
  const std::vector<WindowFacts> facts = readWindows(connection, windows);
  auto fact = facts.begin();
  for (ScreenReading& screen : screens) {
    screen.childFacts.assign(fact, fact + static_cast<std::ptrdiff_t>(screen.root.children.size()));
    fact += static_cast<std::ptrdiff_t>(screen.root.children.size());
    screen.listedFacts.assign(fact, fact + static_cast<std::ptrdiff_t>(screen.listed.size()));
    fact += static_cast<std::ptrdiff_t>(screen.listed.size());
    screen.managerRunning =
        screen.checkCookie &&
        supportingCheckFrom(connection, *screen.checkCookie) == screen.root.check;
    screen.usesLists = screen.managerRunning && (screen.root.clientList || screen.root.stacking);
  }
}

// The client inside each root child of every screen, in one search. A
// window that a running manager lists is a client, as is one carrying
// WM_STATE; on a screen with such lists, the lists alone tell.
void findClients(X11Connection& connection, std::vector<ScreenReading>& screens) {
  std::unordered_set<xcb_window_t> listed;
  std::vector<xcb_window_t> topLevel;
  std::vector<WindowFacts> topLevelFacts;
  std::vector<bool> byIdOnly;
  for (const ScreenReading& screen : screens) {
    if (screen.usesLists) listed.insert(screen.listed.begin(), screen.listed.end());
    topLevel.insert(topLevel.end(), screen.root.children.begin(), screen.root.children.end());
    topLevelFacts.insert(topLevelFacts.end(), screen.childFacts.begin(), screen.childFacts.end());
    byIdOnly.insert(byIdOnly.end(), screen.root.children.size(), screen.usesLists);
  }
  const std::vector<DesktopWindow> clients =
      clientWindows(connection, topLevel, topLevelFacts, byIdOnly,
                    [&listed](xcb_window_t window, const WindowFacts& facts) {
                      return facts.carriesState || listed.count(window) != 0;
                    });
  auto client = clients.begin();
  for (ScreenReading& screen : screens) {
    const auto count = static_cast<std::ptrdiff_t>(screen.root.children.size());
    screen.childClients.assign(client, client + count);
    client += count;
  }
}

DesktopScreen desktopScreen(int number, const ScreenReading& reading) {
  DesktopScreen screen;
  screen.number = number;
  screen.managerTakesActivation = reading.managerRunning && reading.root.supportsActivation;
  if (!reading.usesLists) {
    for (std::size_t i = 0; i < reading.root.children.size(); ++i) {
      if (reading.childFacts[i].mapped) screen.listed.push_back(reading.childClients[i]);
    }
    screen.stacked = screen.listed;
    return screen;
  }

  std::unordered_map<xcb_window_t, DesktopWindow> windows;
  for (std::size_t i = 0; i < reading.listed.size(); ++i) {
    windows.emplace(reading.listed[i], desktopWindow(reading.listed[i], reading.listedFacts[i]));
  }
  std::vector<xcb_window_t> placed;
  for (const DesktopWindow& client : reading.childClients) {
    if (windows.count(client.id) != 0 &&
        std::find(placed.begin(), placed.end(), client.id) == placed.end()) {
      placed.push_back(client.id);
    }
  }
  for (const xcb_window_t id : reading.listed) screen.listed.push_back(windows.at(id));
  const auto managersOrder = merged({&reading.root.stacking, &reading.root.clientList});
  for (const xcb_window_t id : stackingOrder(placed, managersOrder)) {
    screen.stacked.push_back(windows.at(id));
  }
  return screen;
}

}  // namespace

std::vector<DesktopScreen> readDesktop(X11Connection& connection) {
  if (!connection.usable()) return {};
  std::vector<ScreenReading> readings;
  for (RootFacts& root : readRoots(connection)) readings.emplace_back().root = std::move(root);
  readScreens(connection, readings);
  findClients(connection, readings);

  std::vector<DesktopScreen> screens;
  for (std::size_t screen = 0; screen < readings.size(); ++screen) {
    screens.push_back(desktopScreen(static_cast<int>(screen), readings[screen]));
  }
  return screens;
}
