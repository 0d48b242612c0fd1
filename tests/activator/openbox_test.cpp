// The built activator under a real EWMH window manager, openbox, which acts on
// what it is asked: the end result, the active window, is what counts.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>

#include "support/run_process.h"
#include "x11_fixture.h"

namespace {

using std::chrono::milliseconds;

class ActivatorUnderOpenbox : public ActivatorOnX11 {
 protected:
  void SetUp() override {
    ActivatorOnX11::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    if (access("/usr/bin/openbox", X_OK) != 0) {
      GTEST_SKIP() << "openbox is not installed (package openbox); test under a real manager skipped";
    }
  }

  // Starts openbox on the display and waits until it manages `windows`
  // windows. Windows mapped while it starts may escape it, so they are all
  // made before.
  void startManaging(std::size_t windows) {
    zun::test::ProcessOptions options;
    options.environment = {{"DISPLAY", server_->display()},
                           {"XAUTHORITY", authority_.string()},
                           {"HOME", dir_.path()},
                           {"XDG_CONFIG_HOME", std::nullopt}};
    const int devNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
    manager_ = zun::test::startProcess("/usr/bin/openbox", {"openbox", "--sm-disable"}, options,
                                       devNull, devNull)
                   .pid;
    close(devNull);
    ASSERT_TRUE(waitFor([&] {
      return managerRuns() && property32(root_, "_NET_CLIENT_LIST").size() == windows;
    })) << "openbox did not start, or did not manage the windows";
  }

  void TearDown() override {
    if (manager_ > 0) {
      kill(manager_, SIGTERM);
      zun::test::awaitProcess(manager_, open("/dev/null", O_RDONLY | O_CLOEXEC), -1,
                              std::chrono::seconds(5));
    }
    ActivatorOnX11::TearDown();
  }

  std::vector<unsigned long> property32(Window window, const char* name) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    std::vector<unsigned long> items;
    if (XGetWindowProperty(display_, window, atom(name), 0, 1024, False, AnyPropertyType, &type,
                           &format, &count, &after, &data) == Success &&
        format == 32) {
      const auto* values = reinterpret_cast<const unsigned long*>(data);
      items.assign(values, values + count);
    }
    if (data != nullptr) XFree(data);
    return items;
  }

  bool managerRuns() {
    const auto check = property32(root_, "_NET_SUPPORTING_WM_CHECK");
    return !check.empty() && property32(check.front(), "_NET_SUPPORTING_WM_CHECK") == check;
  }

  Window activeWindow() {
    const auto active = property32(root_, "_NET_ACTIVE_WINDOW");
    return active.empty() ? 0 : active.front();
  }

  bool iconic(Window window) {
    const auto state = property32(window, "WM_STATE");
    return !state.empty() && state.front() == IconicState;
  }

  // Asks the manager to activate `window`, as a user's pager does.
  void activate(Window window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = netActiveWindow_;
    event.xclient.format = 32;
    event.xclient.data.l[0] = 2;
    XSendEvent(display_, root_, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XSync(display_, False);
  }

  // Whether `condition` holds within `limit`, looking again every few milliseconds.
  static bool waitFor(const std::function<bool()>& condition, milliseconds limit = milliseconds(5000)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(milliseconds(20));
    }
    return true;
  }

  pid_t manager_ = -1;
};

// The parent's older window is minimized and its newer one, used last, lies
// behind another application's: the newer comes forward, the older stays
// minimized.
TEST_F(ActivatorUnderOpenbox, ActivatesTheParentsFrontWindowAndLeavesTheMinimizedOne) {
  const Window dock = createWindow("com.apple.dock", std::nullopt);
  const Window older = createWindow("com.example.app", getpid());
  const Window newer = createWindow("com.example.app", getpid());
  const Window other = createWindow("com.example.other", getpid() + 100000);
  startManaging(4);
  if (HasFatalFailure()) return;

  activate(newer);
  ASSERT_TRUE(waitFor([&] { return activeWindow() == newer; }));
  XIconifyWindow(display_, older, DefaultScreen(display_));
  XSync(display_, False);
  ASSERT_TRUE(waitFor([&] { return iconic(older); })) << "the older window was not minimized";
  activate(other);
  ASSERT_TRUE(waitFor([&] { return activeWindow() == other; }));

  expectSilentSuccess(runActivator({}, authority_));
  // The activator does not wait for the manager to act.
  EXPECT_TRUE(waitFor([&] { return activeWindow() == newer; }, milliseconds(3000)))
      << "active: " << activeWindow() << ", older " << older << ", newer " << newer << ", other "
      << other << ", dock " << dock;
  EXPECT_TRUE(iconic(older)) << "the older window was restored";
  Window focus = 0;
  int revertTo = 0;
  XGetInputFocus(display_, &focus, &revertTo);
  EXPECT_EQ(focus, newer);
}

}  // namespace
