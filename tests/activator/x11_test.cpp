// The built activator on a real X server, with this test process acting as the
// window manager (or as the one that has gone) and as the activator's parent
// application.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "activator.h"
#include "test_support.h"

// After gtest: Xlib defines macros (None, Bool) that gtest's own names collide with.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

// What the test makes of a screen's EWMH window-manager properties.
enum class Manager {
  none,                      // no properties at all
  running,                   // live check window, _NET_ACTIVE_WINDOW supported
  runningWithoutActivation,  // live check window, _NET_ACTIVE_WINDOW not listed
  gone,                      // the check window has been destroyed
  checkWindowReused,         // the named window does not name itself
};

class ActivatorOnX11 : public testing::Test {
 protected:
  void SetUp() override {
    const auto program = XvfbServer::find();
    if (!program) GTEST_SKIP() << "Xvfb is not installed (package xvfb); X11 tests skipped";
    authority_ = dir_ / "Xauthority";
    server_ = std::make_unique<XvfbServer>(*program, authority_, screens_);
    ASSERT_FALSE(server_->display().empty()) << "Xvfb did not start";

    std::string cookie = server_->cookie();
    char protocol[] = "MIT-MAGIC-COOKIE-1";
    XSetAuthorization(protocol, sizeof protocol - 1, cookie.data(), static_cast<int>(cookie.size()));
    display_ = XOpenDisplay(server_->display().c_str());
    ASSERT_NE(display_, nullptr) << "cannot connect to " << server_->display();
    ASSERT_EQ(ScreenCount(display_), screens_);
    root_ = DefaultRootWindow(display_);
    netActiveWindow_ = XInternAtom(display_, "_NET_ACTIVE_WINDOW", False);
  }

  void TearDown() override {
    if (display_ != nullptr) XCloseDisplay(display_);
  }

  Atom atom(const char* name) { return XInternAtom(display_, name, False); }

  void setProperty32(Window window, const char* property, Atom type,
                     const std::vector<unsigned long>& values) {
    XChangeProperty(display_, window, atom(property), type, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(values.data()),
                    static_cast<int>(values.size()));
  }

  // Redirecting a window's structure requests is what a window manager does:
  // activation requests sent to a root, and raise requests for its children,
  // then reach this process instead of taking effect.
  void redirectStructureOf(Window window) {
    XSelectInput(display_, window, SubstructureRedirectMask);
    XSync(display_, False);
  }

  void publishManager(Manager manager, Window root) {
    XDeleteProperty(display_, root, atom("_NET_SUPPORTING_WM_CHECK"));
    XDeleteProperty(display_, root, atom("_NET_SUPPORTED"));
    if (manager != Manager::none) {
      const Window check = XCreateSimpleWindow(display_, root, 0, 0, 1, 1, 0, 0, 0);
      setProperty32(root, "_NET_SUPPORTING_WM_CHECK", XA_WINDOW, {check});
      if (manager != Manager::checkWindowReused) {
        setProperty32(check, "_NET_SUPPORTING_WM_CHECK", XA_WINDOW, {check});
      }
      std::vector<unsigned long> supported{atom("_NET_SUPPORTING_WM_CHECK"),
                                           atom("_NET_CLIENT_LIST")};
      if (manager != Manager::runningWithoutActivation) supported.push_back(netActiveWindow_);
      setProperty32(root, "_NET_SUPPORTED", XA_ATOM, supported);
      if (manager == Manager::gone) XDestroyWindow(display_, check);
    }
    XSync(display_, False);
  }

  struct WindowSpec {
    const char* windowClass = nullptr;  // none: no WM_CLASS
    std::optional<pid_t> pid{};
    bool mapped = true;
    bool managed = false;  // carries WM_STATE, as a manager sets on its clients
  };

  Window createWindow(Window parent, const WindowSpec& spec) {
    const Window window = XCreateSimpleWindow(display_, parent, 0, 0, 10, 10, 0, 0, 0);
    if (spec.windowClass != nullptr) {
      std::string name = "activator-test";
      std::string className = spec.windowClass;
      XClassHint hint{name.data(), className.data()};
      XSetClassHint(display_, window, &hint);
    }
    if (spec.pid) {
      setProperty32(window, "_NET_WM_PID", XA_CARDINAL, {static_cast<unsigned long>(*spec.pid)});
    }
    if (spec.managed) setProperty32(window, "WM_STATE", atom("WM_STATE"), {NormalState, None});
    if (spec.mapped) XMapWindow(display_, window);
    XSync(display_, False);
    return window;
  }
  Window createWindow(const char* windowClass, std::optional<pid_t> pid, bool mapped = true) {
    return createWindow(root_, {windowClass, pid, mapped});
  }

  void publishClientList(const std::vector<Window>& windows) {
    setProperty32(root_, "_NET_CLIENT_LIST", XA_WINDOW, {windows.begin(), windows.end()});
    XSync(display_, False);
  }

  ProcessResult runActivator(const std::vector<std::string>& arguments,
                             std::optional<std::filesystem::path> authority,
                             std::optional<std::string> display = std::nullopt) {
    return ::runActivator(dir_, arguments,
                          {{"DISPLAY", display.value_or(server_->display())},
                           {"XAUTHORITY", authority ? authority->string() : dir_ / "none"}},
                          kLongestRun + std::chrono::seconds(2));
  }

  struct Outcome {
    std::vector<Window> activated;  // _NET_ACTIVE_WINDOW requests that reached the manager
    std::vector<Window> raised;     // raise requests redirected to the manager
    Window focus = 0;
  };

  void resetFocus() {
    XSetInputFocus(display_, PointerRoot, RevertToPointerRoot, CurrentTime);
    XSync(display_, False);
  }

  // What reached the window manager until now, and where the focus is.
  Outcome outcome() {
    Outcome outcome;
    XSync(display_, False);
    while (XPending(display_) > 0) {
      XEvent event;
      XNextEvent(display_, &event);
      if (event.type == ClientMessage && event.xclient.message_type == netActiveWindow_) {
        EXPECT_EQ(event.xclient.format, 32);
        EXPECT_EQ(event.xclient.data.l[0], 2) << "source indication";
        outcome.activated.push_back(event.xclient.window);
      } else if (event.type == ConfigureRequest && (event.xconfigurerequest.value_mask & CWStackMode) &&
                 event.xconfigurerequest.detail == Above) {
        outcome.raised.push_back(event.xconfigurerequest.window);
      }
    }
    int revertTo = 0;
    XGetInputFocus(display_, &outcome.focus, &revertTo);
    return outcome;
  }

  // Compares what reached the manager since the last look, and the focus,
  // with `expected`.
  void expectOutcome(const Outcome& expected) {
    const Outcome seen = outcome();
    EXPECT_EQ(seen.activated, expected.activated);
    EXPECT_EQ(seen.raised, expected.raised);
    EXPECT_EQ(seen.focus, expected.focus);
  }

  void expectSilentSuccess(const ProcessResult& result) {
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
  }

  int screens_ = 1;
  TempDir dir_;
  std::filesystem::path authority_;
  std::unique_ptr<XvfbServer> server_;
  Display* display_ = nullptr;
  Window root_ = 0;
  Atom netActiveWindow_ = 0;
};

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
