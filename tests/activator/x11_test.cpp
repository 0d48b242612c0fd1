// The built activator on a real X server, with this test process acting as the
// window manager (or as the one that has gone) and as the activator's parent
// application.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "acting_manager.h"
#include "activator.h"
#include "desktop_probe.h"
#include "x11_fixture.h"

namespace {

TEST_F(ActivatorOnX11, AsksARunningManagerElseRaisesAndFocusesItself) {
  redirectStructureOf(root_);
  const Window gone = createWindow("com.apple.dock", std::nullopt);
  XDestroyWindow(display_, gone);
  const Window other = createWindow("com.example.other", getpid() + 100000);
  const Window firstMappedDock = createWindow("com.apple.dock", std::nullopt);
  const Window listedFirstDock = createWindow("com.apple.dock", std::nullopt);
  const Window own = createWindow("com.example.app", getpid());
  // The window manager's order, not the stacking order, decides which Dock is
  // first; a window that has gone meanwhile must not disturb the activator.
  // Once the manager has gone, its list is stale and the stacking order counts.
  publishClientList({gone, other, listedFirstDock, own, firstMappedDock});

  struct Case {
    const char* name;
    Manager manager;
    Outcome expected;
  };
  const Window unchanged = PointerRoot;
  const std::vector<Case> cases{
      {"manager running", Manager::running, {{listedFirstDock, own}, {}, unchanged}},
      {"manager without _NET_ACTIVE_WINDOW", Manager::runningWithoutActivation,
       {{}, {listedFirstDock, own}, own}},
      {"manager gone", Manager::gone, {{}, {firstMappedDock, own}, own}},
      {"check window reused", Manager::checkWindowReused, {{}, {firstMappedDock, own}, own}},
      {"no manager", Manager::none, {{}, {firstMappedDock, own}, own}},
  };
  for (const auto& c : cases) {
    publishManager(c.manager, root_);
    for (const std::vector<std::string>& arguments : {std::vector<std::string>{},
                                                       {"--help", "-psn_0_1", "com.example.app"}}) {
      SCOPED_TRACE(std::string(c.name) + (arguments.empty() ? "" : ", with arguments"));
      resetFocus();
      expectSilentSuccess(runActivator(arguments, authority_));
      expectOutcome(c.expected);
    }
  }
}

// An application's window to bring forward is its front one: the topmost in
// the server's stacking order that its user has not minimized, the topmost of
// all only when every one is. A manager's stacking list may be in another
// order, as one in mapping order is.
TEST_F(ActivatorOnX11, TakesTheParentsFrontWindowPassingOverMinimizedOnes) {
  redirectStructureOf(root_);
  const Window older = createWindow("com.example.app", getpid());
  const Window newer = createWindow("com.example.app", getpid());
  const Window other = createWindow("com.example.other", getpid() + 100000);
  enum class Shown { normal, iconic, hidden };
  auto show = [this](Window window, Shown shown) {
    setProperty32(window, "WM_STATE", atom("WM_STATE"),
                  {shown == Shown::iconic ? 3ul /* IconicState */ : 1ul /* NormalState */, None});
    if (shown == Shown::hidden) {
      setProperty32(window, "_NET_WM_STATE", XA_ATOM, {atom("_NET_WM_STATE_HIDDEN")});
    } else {
      XDeleteProperty(display_, window, atom("_NET_WM_STATE"));
    }
  };

  struct Case {
    const char* name;
    std::vector<Window> bottomToTop;
    Shown olderShown, newerShown;
    Window expected;
  };
  const std::vector<Case> cases{
      {"the older minimized, the newer used last", {older, newer, other}, Shown::iconic,
       Shown::normal, newer},
      {"the older in front", {newer, other, older}, Shown::normal, Shown::normal, older},
      {"the older in front but minimized", {newer, other, older}, Shown::iconic, Shown::normal,
       newer},
      {"the front one hidden", {older, newer, other}, Shown::normal, Shown::hidden, older},
      {"all minimized", {newer, older, other}, Shown::iconic, Shown::hidden, older},
  };
  for (const Manager manager : {Manager::running, Manager::none}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (manager == Manager::none ? ", no manager" : ""));
      show(older, c.olderShown);
      show(newer, c.newerShown);
      publishManager(manager, root_);
      if (manager == Manager::running) {
        publishClientList({older, newer, other});
        publishClientList({older, newer, other}, "_NET_CLIENT_LIST_STACKING");
      }
      for (const Window window : c.bottomToTop) XRaiseWindow(display_, window);
      resetFocus();
      expectSilentSuccess(runActivator({}, authority_));
      expectOutcome(manager == Manager::running ? Outcome{{c.expected}, {}, PointerRoot}
                                                : Outcome{{}, {c.expected}, c.expected});
    }
  }
}

// A manager may publish only one of its two lists, or hold a window in one of
// them only for a moment; a window that either list holds is a running
// application all the same, and the server's stacking order still decides
// which of the parent's windows is in front. The manager here acts on what it
// is asked, so the end result shows: the Dock brought forward, then the
// parent's front window above it, focused and active.
TEST_F(ActivatorOnX11, AWindowInEitherOfTheManagersListsCounts) {
  ActingManager manager(server_->display());
  ASSERT_TRUE(manager.connected()) << "cannot act as the window manager";
  publishManager(Manager::running, root_);
  const Window dock = createWindow(root_, {"com.apple.dock", std::nullopt, true, true});
  const Window older = createWindow(root_, {"com.example.app", getpid(), true, true});
  const Window newer = createWindow(root_, {"com.example.app", getpid(), true, true});
  const Window other = createWindow(root_, {"com.example.other", getpid() + 100000, true, true});
  using List = std::optional<std::vector<Window>>;
  const std::vector<Window> mappingOrder{dock, older, newer, other};

  struct Case {
    const char* name;
    List clientList;
    List stacking;
  };
  const std::vector<Case> cases{
      {"only the client list", mappingOrder, std::nullopt},
      {"only a stacking list in mapping order", std::nullopt, mappingOrder},
      {"the Dock and the front window only in the stacking list", List({newer, other}),
       mappingOrder},
      {"the Dock and the front window only in the client list", mappingOrder,
       List({newer, other})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& [property, list] : {std::pair("_NET_CLIENT_LIST", c.clientList),
                                         std::pair("_NET_CLIENT_LIST_STACKING", c.stacking)}) {
      XDeleteProperty(display_, root_, atom(property));
      if (list) publishClientList(*list, property);
    }
    XDeleteProperty(display_, root_, netActiveWindow_);
    // The manager's thread restacks in its own time; the activator must find
    // the order asked for.
    const std::vector<Window> raised{dock, newer, older, other};
    for (const Window window : raised) XRaiseWindow(display_, window);
    ASSERT_TRUE(waitFor(
        [&] {
          const auto stacked = rootChildren();
          return stacked.size() >= raised.size() &&
                 std::equal(raised.begin(), raised.end(),
                            stacked.end() - static_cast<std::ptrdiff_t>(raised.size()));
        },
        std::chrono::seconds(10)))
        << "the manager did not restack the windows";
    resetFocus();

    expectSilentSuccess(runActivator({}, authority_));
    // The manager's thread may act on the last request after the activator
    // has ended.
    EXPECT_TRUE(waitFor(
        [&] {
          return property32(display_, root_, "_NET_ACTIVE_WINDOW") ==
                     std::vector<unsigned long>{older} &&
                 outcome().focus == older;
        },
        std::chrono::seconds(10)));
    const auto stacked = rootChildren();
    EXPECT_EQ(std::vector<Window>(stacked.end() - 2, stacked.end()), (std::vector{dock, older}))
        << "the Dock and then the parent's front window are not on top";
    EXPECT_EQ(property32(display_, root_, "_NET_ACTIVE_WINDOW"), std::vector<unsigned long>{older});
    EXPECT_EQ(outcome().focus, older);
  }
}

// A reparenting manager puts each client into a frame of its own and marks the
// client with WM_STATE; only the client carries the application's properties.
TEST_F(ActivatorOnX11, WithoutAClientListTakesTheRootsMappedWindowsOrTheClientsInTheirFrames) {
  redirectStructureOf(root_);
  createWindow("com.apple.dock", std::nullopt, /*mapped=*/false);
  const Window unmanagedDock = createWindow("com.apple.dock", std::nullopt);
  const Window frame = createWindow(root_, {});
  createWindow(frame, {"com.apple.dock"});  // a title bar, not a client
  const Window container = createWindow(frame, {});
  const Window ownClient = createWindow(container, {"com.example.app", getpid(), true, true});
  createWindow(root_, {"com.example.app", getpid(), /*mapped=*/false});
  redirectStructureOf(container);

  struct Case {
    const char* name;
    Manager manager;
    Outcome expected;
  };
  const std::vector<Case> cases{
      {"no manager", Manager::none, {{}, {unmanagedDock, ownClient}, ownClient}},
      {"manager running", Manager::running, {{unmanagedDock, ownClient}, {}, PointerRoot}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    publishManager(c.manager, root_);
    resetFocus();
    expectSilentSuccess(runActivator({}, authority_));
    expectOutcome(c.expected);
  }
}

TEST_F(ActivatorOnX11, RefusedConnectionIsSilent) {
  redirectStructureOf(root_);
  createWindow("com.apple.dock", std::nullopt);
  createWindow("com.example.app", getpid());
  resetFocus();

  expectSilentSuccess(runActivator({}, std::nullopt));  // no cookie: the server refuses
  const auto seen = outcome();
  EXPECT_TRUE(seen.raised.empty());
  EXPECT_EQ(seen.focus, static_cast<Window>(PointerRoot));
}

// Passes the client's set-up request to the server and the server's reply back,
// then ends the connection or falls silent, as a server that dies or freezes
// right after accepting a client does. `relayed` tells whether the reply passed.
void relaySetupThen(const LocalDisplayListener& listener, const std::string& serverDisplay,
                    bool thenClose, bool& relayed) {
  const int client = listener.accept(std::chrono::seconds(10));
  const int server = connectToLocalDisplay(serverDisplay);
  auto relay = [](int from, int to, size_t length) {
    std::string bytes(length, '\0');
    for (size_t done = 0; done < length;) {
      const ssize_t n = read(from, bytes.data() + done, length - done);
      if (n <= 0) return std::string();
      done += static_cast<size_t>(n);
    }
    return write(to, bytes.data(), length) == static_cast<ssize_t>(length) ? bytes : std::string();
  };
  auto padded = [](unsigned n) { return (n + 3) / 4 * 4; };
  if (client >= 0 && server >= 0) {
    // Set-up request: byte order, then (in it) the lengths of the authorization name and data.
    const std::string request = relay(client, server, 12);
    if (!request.empty()) {
      const bool big = request[0] == 'B';
      auto u16 = [big](const std::string& b, size_t at) {
        const unsigned hi = static_cast<unsigned char>(b[at + (big ? 0 : 1)]);
        const unsigned lo = static_cast<unsigned char>(b[at + (big ? 1 : 0)]);
        return hi << 8 | lo;
      };
      relay(client, server, padded(u16(request, 6)) + padded(u16(request, 8)));
      // Reply: 8 bytes, the last two the length of the rest in 4-byte units.
      const std::string reply = relay(server, client, 8);
      relayed = !reply.empty() && !relay(server, client, 4 * u16(reply, 6)).empty();
    }
  }
  if (!thenClose && client >= 0) {
    pollfd hangUp{client, POLLRDHUP, 0};
    const std::chrono::milliseconds longerThanTheRun = kLongestRun + std::chrono::seconds(2);
    poll(&hangUp, 1, static_cast<int>(longerThanTheRun.count()));
  }
  if (client >= 0) close(client);
  if (server >= 0) close(server);
}

TEST_F(ActivatorOnX11, ServerLostOrFrozenAfterTheSetupEndsTheRunSilently) {
  redirectStructureOf(root_);
  createWindow("com.apple.dock", std::nullopt);
  createWindow("com.example.app", getpid());

  for (const bool thenClose : {true, false}) {
    SCOPED_TRACE(thenClose ? "connection closed" : "server silent");
    LocalDisplayListener listener;
    ASSERT_FALSE(listener.display().empty()) << "no free local display number";
    bool relayed = false;
    std::thread proxy(relaySetupThen, std::cref(listener), server_->display(), thenClose,
                      std::ref(relayed));
    resetFocus();
    const auto started = std::chrono::steady_clock::now();
    expectSilentSuccess(runActivator({}, authority_, listener.display()));
    const auto took = std::chrono::steady_clock::now() - started;
    proxy.join();
    EXPECT_TRUE(relayed) << "the set-up did not pass through";
    if (thenClose) {
      EXPECT_LT(took, kLongestRun) << "the lost connection went unnoticed";
    }
    const auto seen = outcome();
    EXPECT_TRUE(seen.raised.empty());
    EXPECT_EQ(seen.focus, static_cast<Window>(PointerRoot));
  }
}

class ActivatorOnTwoScreens : public ActivatorOnX11 {
 protected:
  ActivatorOnTwoScreens() { screens_ = 2; }
};

// Each screen has its own root, window list and window manager.
TEST_F(ActivatorOnTwoScreens, LooksAtEveryScreenAndAsksEachScreensOwnManager) {
  const Window secondRoot = RootWindow(display_, 1);
  redirectStructureOf(root_);
  redirectStructureOf(secondRoot);
  publishManager(Manager::running, root_);
  const Window listedDock = createWindow("com.apple.dock", std::nullopt);
  publishClientList({listedDock});
  createWindow(secondRoot, {"com.apple.dock"});
  const Window own = createWindow(secondRoot, {"com.example.app", getpid()});
  resetFocus();

  expectSilentSuccess(runActivator({}, authority_));
  expectOutcome({{listedDock}, {own}, own});
}

}  // namespace
