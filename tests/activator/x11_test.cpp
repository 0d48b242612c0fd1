// The built activator on a real X server, with this test process acting as the
// window manager and as the activator's parent application.
#include <gtest/gtest.h>
#include <unistd.h>

#include "test_support.h"

// After gtest: Xlib defines macros (None, Bool) that gtest's own names collide with.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

class ActivatorOnX11 : public testing::Test {
 protected:
  void SetUp() override {
    const auto program = XvfbServer::find();
    if (!program) GTEST_SKIP() << "Xvfb is not installed (package xvfb); X11 tests skipped";
    authority_ = dir_ / "Xauthority";
    server_ = std::make_unique<XvfbServer>(*program, authority_);
    ASSERT_FALSE(server_->display().empty()) << "Xvfb did not start";

    std::string cookie = server_->cookie();
    char protocol[] = "MIT-MAGIC-COOKIE-1";
    XSetAuthorization(protocol, sizeof protocol - 1, cookie.data(), static_cast<int>(cookie.size()));
    display_ = XOpenDisplay(server_->display().c_str());
    ASSERT_NE(display_, nullptr) << "cannot connect to " << server_->display();
    root_ = DefaultRootWindow(display_);
    netActiveWindow_ = XInternAtom(display_, "_NET_ACTIVE_WINDOW", False);
  }

  void TearDown() override {
    if (display_ != nullptr) XCloseDisplay(display_);
  }

  // Redirecting the root's structure requests makes this process the window
  // manager, to which activation requests are addressed.
  void becomeWindowManager() {
    XSelectInput(display_, root_, SubstructureRedirectMask);
    XSync(display_, False);
  }

  Window createWindow(const char* windowClass, std::optional<pid_t> pid, bool mapped = true) {
    const Window window = XCreateSimpleWindow(display_, root_, 0, 0, 10, 10, 0, 0, 0);
    std::string name = "activator-test";
    std::string className = windowClass;
    XClassHint hint{name.data(), className.data()};
    XSetClassHint(display_, window, &hint);
    if (pid) {
      const unsigned long value = static_cast<unsigned long>(*pid);
      XChangeProperty(display_, window, XInternAtom(display_, "_NET_WM_PID", False), XA_CARDINAL,
                      32, PropModeReplace, reinterpret_cast<const unsigned char*>(&value), 1);
    }
    if (mapped) XMapWindow(display_, window);
    XSync(display_, False);
    return window;
  }

  void publishClientList(const std::vector<Window>& windows) {
    XChangeProperty(display_, root_, XInternAtom(display_, "_NET_CLIENT_LIST", False), XA_WINDOW,
                    32, PropModeReplace, reinterpret_cast<const unsigned char*>(windows.data()),
                    static_cast<int>(windows.size()));
    XSync(display_, False);
  }

  ProcessResult runActivator(const std::vector<std::string>& arguments,
                             std::optional<std::filesystem::path> authority) {
    return ::runActivator(dir_, arguments,
                          {{"DISPLAY", server_->display()},
                           {"XAUTHORITY", authority ? authority->string() : dir_ / "none"}});
  }

  struct Requests {
    std::vector<Window> activated;
    std::vector<Window> raised;
  };

  // What reached the window manager until now.
  Requests requestsReceived() {
    Requests requests;
    XSync(display_, False);
    while (XPending(display_) > 0) {
      XEvent event;
      XNextEvent(display_, &event);
      if (event.type == ClientMessage && event.xclient.message_type == netActiveWindow_) {
        EXPECT_EQ(event.xclient.format, 32);
        EXPECT_EQ(event.xclient.data.l[0], 2) << "source indication";
        requests.activated.push_back(event.xclient.window);
      } else if (event.type == ConfigureRequest && (event.xconfigurerequest.value_mask & CWStackMode) &&
                 event.xconfigurerequest.detail == Above) {
        requests.raised.push_back(event.xconfigurerequest.window);
      }
    }
    return requests;
  }

  Window focus() {
    Window focused = 0;
    int revertTo = 0;
    XGetInputFocus(display_, &focused, &revertTo);
    return focused;
  }

  TempDir dir_;
  std::filesystem::path authority_;
  std::unique_ptr<XvfbServer> server_;
  Display* display_ = nullptr;
  Window root_ = 0;
  Atom netActiveWindow_ = 0;
};

TEST_F(ActivatorOnX11, ActivatesTheListedDockFirstThenItsParentsWindow) {
  becomeWindowManager();
  const Window gone = createWindow("com.apple.dock", std::nullopt);
  XDestroyWindow(display_, gone);
  const Window other = createWindow("com.example.other", getpid() + 100000);
  const Window firstCreatedDock = createWindow("com.apple.dock", std::nullopt);
  const Window listedFirstDock = createWindow("com.apple.dock", std::nullopt);
  const Window own = createWindow("com.example.app", getpid());
  // The window manager's order, not the stacking order, decides which Dock is
  // first; a window that has gone meanwhile must not disturb the activator.
  publishClientList({gone, other, listedFirstDock, own, firstCreatedDock});

  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{}, std::vector<std::string>{"--help", "-psn_0_1", "com.example.app"}}) {
    SCOPED_TRACE(arguments.size());
    XSetInputFocus(display_, PointerRoot, RevertToPointerRoot, CurrentTime);
    XSync(display_, False);
    const auto result = runActivator(arguments, authority_);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
    const auto requests = requestsReceived();
    EXPECT_EQ(requests.activated, (std::vector<Window>{listedFirstDock, own}));
    EXPECT_EQ(requests.raised, (std::vector<Window>{listedFirstDock, own}));
    EXPECT_EQ(focus(), own);
  }
}

TEST_F(ActivatorOnX11, WithoutAClientListTakesTheRootsMappedWindows) {
  becomeWindowManager();
  createWindow("com.apple.dock", std::nullopt, /*mapped=*/false);
  const Window firstMappedDock = createWindow("com.apple.dock", std::nullopt);
  createWindow("com.apple.dock", std::nullopt);
  createWindow("com.example.app", std::nullopt, /*mapped=*/false);
  const Window own = createWindow("com.example.app", getpid());

  const auto result = runActivator({}, authority_);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(requestsReceived().activated, (std::vector<Window>{firstMappedDock, own}));
  EXPECT_EQ(focus(), own);
}

TEST_F(ActivatorOnX11, RefusedConnectionIsSilent) {
  becomeWindowManager();
  createWindow("com.apple.dock", std::nullopt);
  createWindow("com.example.app", getpid());

  const auto result = runActivator({}, std::nullopt);  // no cookie: the server refuses
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "");
  EXPECT_TRUE(requestsReceived().activated.empty());
}

}  // namespace
