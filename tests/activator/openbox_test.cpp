// The built activator under a real EWMH window manager, openbox, which acts on
// what it is asked: the end result, the active window, is what counts.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <memory>

#include "desktop_probe.h"
#include "x11_fixture.h"

namespace {

using std::chrono::milliseconds;

class ActivatorUnderOpenbox : public ActivatorOnX11 {
 protected:
  void SetUp() override {
    ActivatorOnX11::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    if (!OpenboxProcess::installed()) {
      GTEST_SKIP()
          << "openbox is not installed (package openbox); test under a real manager skipped";
    }
  }

  void TearDown() override {
    manager_.reset();
    ActivatorOnX11::TearDown();
  }

  // Starts openbox on the display and waits until it manages `windows`
  // windows. Windows mapped while it starts may escape it, so they are all
  // made before.
  void startManaging(std::size_t windows) {
    manager_ =
        std::make_unique<OpenboxProcess>(EnvironmentChanges{{"DISPLAY", server_->display()},
                                                            {"XAUTHORITY", authority_.string()},
                                                            {"HOME", dir_.path()},
                                                            {"XDG_CONFIG_HOME", std::nullopt}});
    ASSERT_TRUE(waitFor([&] { return managerRuns() && clientList().size() == windows; },
                        milliseconds(5000)))
        << "openbox did not start, or did not manage the windows";
  }

  bool managerRuns() {
    const auto check = property32(display_, root_, "_NET_SUPPORTING_WM_CHECK");
    return !check.empty() &&
           property32(display_, check.front(), "_NET_SUPPORTING_WM_CHECK") == check;
  }

  std::vector<unsigned long> clientList() {
    return property32(display_, root_, "_NET_CLIENT_LIST");
  }

  Window activeWindow() {
    const auto active = property32(display_, root_, "_NET_ACTIVE_WINDOW");
    return active.empty() ? 0 : active.front();
  }

  bool iconic(Window window) {
    const auto state = property32(display_, window, "WM_STATE");
    return !state.empty() && state.front() == IconicState;
  }

  // Activates `window` as its user would, and waits until it is active.
  bool activate(Window window) {
    requestActivation(display_, root_, window);
    return waitFor([&] { return activeWindow() == window; }, milliseconds(5000));
  }

  std::unique_ptr<OpenboxProcess> manager_;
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

  ASSERT_TRUE(activate(newer));
  XIconifyWindow(display_, older, DefaultScreen(display_));
  XSync(display_, False);
  ASSERT_TRUE(waitFor([&] { return iconic(older); }, milliseconds(5000)))
      << "the older window was not minimized";
  ASSERT_TRUE(activate(other));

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
