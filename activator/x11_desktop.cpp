#include "x11_desktop.h"

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <unordered_map>
#include <unordered_set>

#include "x11_stacking.h"

// Each step below sends its requests for all screens and all windows, and
// flushes them, before it reads the first reply, so that a step costs one
// round trip however many windows there are: on a remote display the wait for
// replies, not their number, is what takes time. (Waiting for a reply flushes
// only up to its own request.) What a step reads per window is kept small as
// well, since a slow link also takes its time per byte.

namespace {

// A reparenting manager holds its client a level or two inside the frame;
// deeper windows belong to the client's own toolkit, and every level searched
// costs one more round trip.
constexpr int kFrameDepth = 3;

// Lengths in 32-bit units: more than any WM_CLASS holds, and the state in
// WM_STATE's first item.
constexpr uint32_t kWholeClass = 1u << 16;
constexpr uint32_t kWmStateLength = 1;
constexpr uint32_t kIconicState = 3;

struct RootFacts {
  std::optional<xcb_window_t> check;  // the window its _NET_SUPPORTING_WM_CHECK names
  bool supportsActivation = false;
  std::optional<std::vector<xcb_window_t>> clientList;
  std::optional<std::vector<xcb_window_t>> stacking;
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

// What a window's application is.
struct IdentityCookies {
  xcb_get_property_cookie_t windowClass, pid;
};

IdentityCookies askIdentity(X11Connection& connection, xcb_window_t window) {
  return {xcb_get_property(connection.get(), false, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0,
                           kWholeClass),
          xcb_ewmh_get_wm_pid(&connection.ewmh(), window)};
}

DesktopWindow identityFrom(X11Connection& connection, xcb_window_t window,
                           const IdentityCookies& cookies) {
  DesktopWindow identified{window, classFrom(connection, cookies.windowClass), std::nullopt};
  uint32_t pid = 0;
  if (xcb_ewmh_get_wm_pid_reply(&connection.ewmh(), cookies.pid, &pid, nullptr) != 0) {
    identified.pid = static_cast<pid_t>(pid);
  }
  return identified;
}

// How a window is shown.
struct StateCookies {
  xcb_get_property_cookie_t wmState, netWmState;
};

struct State {
  bool carriesState = false;  // has WM_STATE, as a manager's clients do
  bool minimized = false;
};

StateCookies askState(X11Connection& connection, xcb_window_t window) {
  return {xcb_get_property(connection.get(), false, window, connection.wmState(),
                           XCB_GET_PROPERTY_TYPE_ANY, 0, kWmStateLength),
          xcb_ewmh_get_wm_state(&connection.ewmh(), window)};
}

State stateFrom(X11Connection& connection, const StateCookies& cookies) {
  State state;
  const XcbReply<xcb_get_property_reply_t> wmState(
      xcb_get_property_reply(connection.get(), cookies.wmState, nullptr));
  state.carriesState = wmState && wmState->type != XCB_ATOM_NONE;
  const bool iconic =
      state.carriesState && wmState->format == 32 &&
      xcb_get_property_value_length(wmState.get()) >= 4 &&
      *static_cast<const uint32_t*>(xcb_get_property_value(wmState.get())) == kIconicState;
  state.minimized = listsAtom(connection, cookies.netWmState,
                              connection.ewmh()._NET_WM_STATE_HIDDEN) ||
                    iconic;
  return state;
}

// Everything about a window that no manager lists.
struct WindowFacts {
  bool mapped = false;
  State state;
  DesktopWindow identity;
  std::vector<xcb_window_t> children;  // bottom to top
};

struct FactsCookies {
  xcb_window_t window;
  xcb_query_tree_cookie_t tree;
  xcb_get_window_attributes_cookie_t attributes;
  StateCookies state;
  IdentityCookies identity;
};

void askFacts(X11Connection& connection, const std::vector<xcb_window_t>& windows,
              std::vector<FactsCookies>& cookies) {
  for (const xcb_window_t window : windows) {
    cookies.push_back({window, xcb_query_tree(connection.get(), window),
                       xcb_get_window_attributes(connection.get(), window),
                       askState(connection, window), askIdentity(connection, window)});
  }
}

WindowFacts factsFrom(X11Connection& connection, const FactsCookies& cookies) {
  WindowFacts facts;
  facts.children = childrenFrom(connection, cookies.tree);
  const XcbReply<xcb_get_window_attributes_reply_t> attributes(
      xcb_get_window_attributes_reply(connection.get(), cookies.attributes, nullptr));
  facts.mapped = attributes && attributes->map_state != XCB_MAP_STATE_UNMAPPED;
  facts.state = stateFrom(connection, cookies.state);
  facts.identity = identityFrom(connection, cookies.window, cookies.identity);
  return facts;
}

std::vector<WindowFacts> readFacts(X11Connection& connection,
                                   const std::vector<xcb_window_t>& windows) {
  std::vector<FactsCookies> cookies;
  askFacts(connection, windows, cookies);
  xcb_flush(connection.get());
  std::vector<WindowFacts> facts;
  for (const FactsCookies& sent : cookies) facts.push_back(factsFrom(connection, sent));
  return facts;
}

// The client window of each top-level window: itself when it carries
// WM_STATE, else the nearest descendant that does, else itself. All frames
// are searched together, one level (one round trip) at a time; within a level
// the first window in breadth-first order wins, so that a client's own
// subwindows are never taken for it.
std::vector<WindowFacts> clientWindows(X11Connection& connection,
                                       const std::vector<WindowFacts>& topLevel) {
  struct Search {
    std::size_t client;
    std::vector<xcb_window_t> level;
  };
  std::vector<WindowFacts> clients = topLevel;
  std::vector<Search> searches;
  for (std::size_t i = 0; i < topLevel.size(); ++i) {
    if (!topLevel[i].state.carriesState && !topLevel[i].children.empty()) {
      searches.push_back({i, topLevel[i].children});
    }
  }
  for (int depth = 0; depth < kFrameDepth && !searches.empty(); ++depth) {
    std::vector<xcb_window_t> batch;
    for (const Search& search : searches) {
      batch.insert(batch.end(), search.level.begin(), search.level.end());
    }
    const std::vector<WindowFacts> facts = readFacts(connection, batch);
    auto fact = facts.begin();
    std::vector<Search> deeper;
    for (Search& search : searches) {
      std::vector<xcb_window_t> below;
      bool found = false;
      for (std::size_t i = 0; i < search.level.size(); ++i, ++fact) {
        if (!found && fact->state.carriesState) {
          clients[search.client].identity = fact->identity;
          clients[search.client].state = fact->state;
          found = true;
        }
        below.insert(below.end(), fact->children.begin(), fact->children.end());
      }
      if (!found && !below.empty()) deeper.push_back({search.client, std::move(below)});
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

// What is known of one screen while the desktop is read.
struct ScreenReading {
  RootFacts root;
  bool managerRunning = false;
  bool usesLists = false;
  std::vector<DesktopWindow> listed;     // the manager's lists merged, client list first
  std::vector<WindowFacts> childFacts;   // of root.children, where the lists are not used
};

// For each screen, its listed windows' identities where a manager seems to
// list them, else its root children's facts, in one batch, with whether the
// manager still runs; then, in one more, the root children's facts where it
// has gone. A manager that has gone leaves its properties on the root; the
// window they name is then destroyed, or its id reused by a window that does
// not name itself.
void readScreens(X11Connection& connection, std::vector<ScreenReading>& screens) {
  struct Cookies {
    std::optional<xcb_get_property_cookie_t> check;
    bool listsAsked = false;
    std::vector<xcb_window_t> listed;
    std::vector<IdentityCookies> identities;
    std::vector<FactsCookies> facts;
  };
  std::vector<Cookies> cookies(screens.size());
  for (std::size_t s = 0; s < screens.size(); ++s) {
    const RootFacts& root = screens[s].root;
    Cookies& sent = cookies[s];
    if (root.check) {
      sent.check = xcb_ewmh_get_supporting_wm_check(&connection.ewmh(), *root.check);
    }
    sent.listsAsked = root.check && (root.clientList || root.stacking);
    if (sent.listsAsked) {
      sent.listed = merged({&root.clientList, &root.stacking});
      for (const xcb_window_t window : sent.listed) {
        sent.identities.push_back(askIdentity(connection, window));
      }
    } else {
      askFacts(connection, root.children, sent.facts);
    }
  }
  xcb_flush(connection.get());

  for (std::size_t s = 0; s < screens.size(); ++s) {
    ScreenReading& screen = screens[s];
    Cookies& sent = cookies[s];
    screen.managerRunning =
        sent.check && supportingCheckFrom(connection, *sent.check) == screen.root.check;
    screen.usesLists = screen.managerRunning && sent.listsAsked;
    for (std::size_t i = 0; i < sent.listed.size(); ++i) {
      DesktopWindow window = identityFrom(connection, sent.listed[i], sent.identities[i]);
      if (screen.usesLists) screen.listed.push_back(std::move(window));
    }
    if (sent.listsAsked && !screen.usesLists) askFacts(connection, screen.root.children, sent.facts);
  }
  xcb_flush(connection.get());
  for (std::size_t s = 0; s < screens.size(); ++s) {
    for (const FactsCookies& facts : cookies[s].facts) {
      screens[s].childFacts.push_back(factsFrom(connection, facts));
    }
  }
}

// Bottom to top: the windows that the server's order places, each followed
// by the ones it cannot place that the manager's order (bottom to top) puts
// right above it; those it puts below every placed one come first.
std::vector<std::size_t> withUnplaced(const std::vector<std::size_t>& placed,
                                      const std::vector<std::size_t>& managersOrder) {
  const std::unordered_set<std::size_t> isPlaced(placed.begin(), placed.end());
  std::unordered_map<std::size_t, std::vector<std::size_t>> above;
  std::vector<std::size_t> order;
  std::optional<std::size_t> below;
  for (const std::size_t window : managersOrder) {
    if (isPlaced.count(window) != 0) {
      below = window;
    } else {
      (below ? above[*below] : order).push_back(window);
    }
  }
  for (const std::size_t window : placed) {
    order.push_back(window);
    const auto followers = above.find(window);
    if (followers != above.end()) {
      order.insert(order.end(), followers->second.begin(), followers->second.end());
    }
  }
  return order;
}

}  // namespace

bool DesktopScreen::holds(xcb_window_t window) const {
  return std::any_of(windows.begin(), windows.end(),
                     [window](const DesktopWindow& w) { return w.id == window; });
}

X11Desktop::X11Desktop(X11Connection& connection) : connection_(connection) {
  if (!connection.usable()) return;
  std::vector<ScreenReading> readings;
  for (RootFacts& root : readRoots(connection)) readings.emplace_back().root = std::move(root);
  readScreens(connection, readings);

  // One search inside the frames of every screen whose windows no manager lists.
  std::vector<WindowFacts> topLevel;
  for (const ScreenReading& screen : readings) {
    if (!screen.usesLists) {
      topLevel.insert(topLevel.end(), screen.childFacts.begin(), screen.childFacts.end());
    }
  }
  const std::vector<WindowFacts> clients = clientWindows(connection, topLevel);
  auto client = clients.begin();

  for (std::size_t s = 0; s < readings.size(); ++s) {
    ScreenReading& reading = readings[s];
    DesktopScreen& screen = screens_.emplace_back();
    Placing& placing = placing_.emplace_back();
    screen.number = static_cast<int>(s);
    screen.managerTakesActivation = reading.managerRunning && reading.root.supportsActivation;
    placing.root = connection.ewmh().screens[s]->root;
    if (!reading.usesLists) {
      for (const WindowFacts& child : reading.childFacts) {
        if (child.mapped) {
          screen.windows.push_back(client->identity);
          placing.minimized.push_back(client->state.minimized);
        }
        ++client;
      }
      continue;
    }
    placing.listedByManager = true;
    screen.windows = std::move(reading.listed);
    placing.topLevel = std::move(reading.root.children);
    std::unordered_map<xcb_window_t, std::size_t> index;
    for (std::size_t i = 0; i < screen.windows.size(); ++i) index.emplace(screen.windows[i].id, i);
    for (const xcb_window_t window : merged({&reading.root.stacking, &reading.root.clientList})) {
      placing.managersStacking.push_back(index.at(window));
    }
  }
}

std::vector<std::vector<StackedWindow>> X11Desktop::stacked(
    const std::function<bool(const DesktopWindow&)>& chosen) {
  std::vector<std::vector<StackedWindow>> stacks(screens_.size());
  std::vector<std::vector<std::size_t>> picked(screens_.size());
  std::vector<StackingQuestion> questions;
  std::vector<std::size_t> asked;  // the screen of each question
  std::vector<std::vector<StateCookies>> states(screens_.size());
  for (std::size_t s = 0; s < screens_.size(); ++s) {
    const auto& windows = screens_[s].windows;
    for (std::size_t i = 0; i < windows.size(); ++i) {
      if (chosen(windows[i])) picked[s].push_back(i);
    }
    if (!placing_[s].listedByManager) {
      for (const std::size_t i : picked[s]) stacks[s].push_back({i, placing_[s].minimized[i]});
      continue;
    }
    if (picked[s].empty()) continue;
    StackingQuestion& question = questions.emplace_back();
    question.root = placing_[s].root;
    question.topLevel = placing_[s].topLevel;
    for (const std::size_t i : picked[s]) {
      question.windows.push_back(windows[i].id);
      // Sent with the first level of the walk up to the frames.
      states[s].push_back(askState(connection_, windows[i].id));
    }
    asked.push_back(s);
  }
  if (questions.empty()) return stacks;

  const auto places = readStackingPlaces(connection_, questions);
  for (std::size_t q = 0; q < questions.size(); ++q) {
    const std::size_t s = asked[q];
    std::vector<bool> minimized(screens_[s].windows.size());
    std::vector<std::size_t> placed;
    for (std::size_t k = 0; k < picked[s].size(); ++k) {
      minimized[picked[s][k]] = stateFrom(connection_, states[s][k]).minimized;
      if (places[q][k]) placed.push_back(k);
    }
    std::sort(placed.begin(), placed.end(),
              [&places, q](std::size_t a, std::size_t b) { return *places[q][a] < *places[q][b]; });
    for (std::size_t& k : placed) k = picked[s][k];

    std::vector<bool> isPicked(screens_[s].windows.size());
    for (const std::size_t i : picked[s]) isPicked[i] = true;
    std::vector<std::size_t> managersOrder;
    for (const std::size_t i : placing_[s].managersStacking) {
      if (isPicked[i]) managersOrder.push_back(i);
    }
    for (const std::size_t i : withUnplaced(placed, managersOrder)) {
      stacks[s].push_back({i, minimized[i]});
    }
  }
  return stacks;
}
