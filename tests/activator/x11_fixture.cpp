/*
 * Starts a private Xvfb server for each test, connects to it with that server's cookie, and gives
 * tests helpers to act as the window manager. The helpers publish EWMH properties on a root,
 * create windows carrying a class, pid or WM_STATE, and redirect structure requests so that
 * activation and raise requests arrive here as events. runActivator starts the built activator
 * with DISPLAY and XAUTHORITY pointing at this server, and outcome then drains the event queue and
 * reads the input focus. SetUp must have succeeded before any helper runs, since every helper uses
 * display_.
 */
#include "x11_fixture.h"

#include <chrono>

#include "activator.h"

void ActivatorOnX11::SetUp() {
  const auto program = XvfbServer::find();
  // GTEST_SKIP here skips the test body, and TearDown still runs with display_ null, so it does
  // nothing.
  if (!program) GTEST_SKIP() << "Xvfb is not installed (package xvfb); X11 tests skipped";
  authority_ = dir_ / "Xauthority";
  server_ = std::make_unique<XvfbServer>(*program, authority_, screens_);
  // A fatal failure in SetUp makes gtest skip the test body.
  ASSERT_FALSE(server_->display().empty()) << "Xvfb did not start";

  std::string cookie = server_->cookie();
  // XSetAuthorization takes a non-const char*, hence the array; sizeof counts the 18 characters
  // plus the terminating null, so the length passed is 19 - 1 = 18.
  char protocol[] = "MIT-MAGIC-COOKIE-1";
  // The authorization must be set before XOpenDisplay, which uses it for the connection it makes.
  XSetAuthorization(protocol, sizeof protocol - 1, cookie.data(), static_cast<int>(cookie.size()));
  display_ = XOpenDisplay(server_->display().c_str());
  ASSERT_NE(display_, nullptr) << "cannot connect to " << server_->display();
  // screens_ is set by a subclass constructor, such as two for ActivatorOnTwoScreens, before SetUp
  // runs.
  ASSERT_EQ(ScreenCount(display_), screens_);
  root_ = DefaultRootWindow(display_);
  // Cached because outcome compares every ClientMessage's type with it, and publishManager lists
  // it as supported.
  netActiveWindow_ = XInternAtom(display_, "_NET_ACTIVE_WINDOW", False);
}

void ActivatorOnX11::TearDown() {
  if (display_ != nullptr) XCloseDisplay(display_);
}

Atom ActivatorOnX11::atom(const char* name) { return XInternAtom(display_, name, False); }

void ActivatorOnX11::setProperty32(Window window, const char* property, Atom type,
                                   const std::vector<unsigned long>& values) {
  // Xlib takes format-32 data as an array of long, so a vector of unsigned long matches that
  // layout; the count is in elements, not bytes.
  XChangeProperty(display_, window, atom(property), type, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(values.data()),
                  static_cast<int>(values.size()));
}

void ActivatorOnX11::redirectStructureOf(Window window) {
  // In X only one client may select SubstructureRedirect on a window; XSync makes the selection
  // take effect before any window is created or the activator runs.
  XSelectInput(display_, window, SubstructureRedirectMask);
  XSync(display_, False);
}

void ActivatorOnX11::publishManager(Manager manager, Window root) {
  // Both properties are deleted first so that each call starts clean, and Manager::none leaves
  // them absent.
  XDeleteProperty(display_, root, atom("_NET_SUPPORTING_WM_CHECK"));
  XDeleteProperty(display_, root, atom("_NET_SUPPORTED"));
  if (manager != Manager::none) {
    const Window check = XCreateSimpleWindow(display_, root, 0, 0, 1, 1, 0, 0, 0);
    setProperty32(root, "_NET_SUPPORTING_WM_CHECK", XA_WINDOW, {check});
    // For checkWindowReused the root names the check window, but the check window does not name
    // itself.
    if (manager != Manager::checkWindowReused) {
      setProperty32(check, "_NET_SUPPORTING_WM_CHECK", XA_WINDOW, {check});
    }
    std::vector<unsigned long> supported{atom("_NET_SUPPORTING_WM_CHECK"),
                                         atom("_NET_CLIENT_LIST")};
    if (manager != Manager::runningWithoutActivation) supported.push_back(netActiveWindow_);
    setProperty32(root, "_NET_SUPPORTED", XA_ATOM, supported);
    // For gone the root's properties remain but name a destroyed window.
    if (manager == Manager::gone) XDestroyWindow(display_, check);
  }
  XSync(display_, False);
}

Window ActivatorOnX11::createWindow(Window parent, const WindowSpec& spec) {
  const Window window = XCreateSimpleWindow(display_, parent, 0, 0, 10, 10, 0, 0, 0);
  if (spec.windowClass != nullptr) {
    // XClassHint takes non-const char*, so both names are copied into strings that outlive the
    // XSetClassHint call.
    std::string name = "activator-test";
    std::string className = spec.windowClass;
    XClassHint hint{name.data(), className.data()};
    XSetClassHint(display_, window, &hint);
  }
  if (spec.pid) {
    setProperty32(window, "_NET_WM_PID", XA_CARDINAL, {static_cast<unsigned long>(*spec.pid)});
  }
  // The two-element WM_STATE form: NormalState and no icon window.
  if (spec.managed) setProperty32(window, "WM_STATE", atom("WM_STATE"), {NormalState, None});
  if (spec.mapped) XMapWindow(display_, window);
  XSync(display_, False);
  return window;
}

Window ActivatorOnX11::createWindow(const char* windowClass, std::optional<pid_t> pid,
                                    bool mapped) {
  return createWindow(root_, {windowClass, pid, mapped});
}

void ActivatorOnX11::publishClientList(const std::vector<Window>& windows, const char* property) {
  setProperty32(root_, property, XA_WINDOW, {windows.begin(), windows.end()});
  XSync(display_, False);
}

ProcessResult ActivatorOnX11::runActivator(const std::vector<std::string>& arguments,
                                           std::optional<std::filesystem::path> authority,
                                           std::optional<std::string> display) {
  // Without an authority, XAUTHORITY names a file in dir_ that the fixture never creates; the
  // timeout exceeds kLongestRun by 2 s.
  return ::runActivator(dir_, arguments,
                        {{"DISPLAY", display.value_or(server_->display())},
                         {"XAUTHORITY", authority ? authority->string() : dir_ / "none"}},
                        kLongestRun + std::chrono::seconds(2));
}

std::vector<Window> ActivatorOnX11::rootChildren() {
  Window root = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  std::vector<Window> windows;
  // XQueryTree lists children bottom to top; if it fails, the result stays empty.
  if (XQueryTree(display_, root_, &root, &parent, &children, &count) != 0) {
    windows.assign(children, children + count);
  }
  if (children != nullptr) XFree(children);
  return windows;
}

void ActivatorOnX11::resetFocus() {
  // PointerRoot is the focus that the tests treat as unchanged.
  XSetInputFocus(display_, PointerRoot, RevertToPointerRoot, CurrentTime);
  XSync(display_, False);
}

ActivatorOnX11::Outcome ActivatorOnX11::outcome() {
  Outcome outcome;
  // XSync first, so that every event the activator caused is in the queue before XPending is
  // consulted.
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
      // Only restack requests with mode Above count as raises.
      outcome.raised.push_back(event.xconfigurerequest.window);
    }
  }
  int revertTo = 0;
  // The focus is read after the queue is drained, so it reflects every request processed so far.
  XGetInputFocus(display_, &outcome.focus, &revertTo);
  return outcome;
}

void ActivatorOnX11::expectOutcome(const Outcome& expected) {
  const Outcome seen = outcome();
  EXPECT_EQ(seen.activated, expected.activated);
  EXPECT_EQ(seen.raised, expected.raised);
  EXPECT_EQ(seen.focus, expected.focus);
}

void ActivatorOnX11::expectSilentSuccess(const ProcessResult& result) {
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "");
}
