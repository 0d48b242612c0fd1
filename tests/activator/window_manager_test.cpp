// The built activator under real EWMH window managers, which act on what they
// are asked in their own time and in their own ways: the end result, the
// active window and the input focus, is what counts.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "desktop_probe.h"
#include "fresh_activation.h"
#include "java_style_application.h"
#include "stacking.h"
#include "x11_fixture.h"

namespace {

using std::chrono::milliseconds;

// Generous, for a busy machine: each wait ends as soon as its condition holds.
constexpr milliseconds kManagerActs{10000};

class ActivatorUnderManager : public ActivatorOnX11,
                              public testing::WithParamInterface<const WindowManager*> {
 protected:
  void SetUp() override {
    ActivatorOnX11::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    if (!manager().installed()) {
      GTEST_SKIP() << manager().name << " is not installed (package " << manager().package
                   << "); test under a real manager skipped";
    }
  }

  void TearDown() override {
    managerProcess_.reset();
    ActivatorOnX11::TearDown();
  }

  const WindowManager& manager() const { return *GetParam(); }

  // Starts the manager on screen 0 and waits until it manages `windows`
  // windows and has done what it does by itself as it starts. Windows mapped
  // while it starts may escape it, so they are all made before.
  void startManaging(std::size_t windows) {
    managerProcess_ = std::make_unique<WindowManagerProcess>(
        manager(), dir_.path(),
        EnvironmentChanges{{"DISPLAY", server_->display() + ".0"},
                           {"XAUTHORITY", authority_.string()},
                           {"XDG_CONFIG_HOME", std::nullopt}});
    ASSERT_TRUE(
        waitFor([&] { return managerStarted(display_, root_, manager(), windows); }, kManagerActs))
        << manager().name << " did not start, or did not manage the " << windows << " windows";
  }

  struct ParentAndOther {
    Window older, newer;  // the parent's, in the order they were made
    Window other;         // another application's
  };
  // Makes the Dock, two windows of the parent's and one of another
  // application's, and starts managing them.
  ParentAndOther startManagingDockParentAndOther() {
    createWindow("com.apple.dock", std::nullopt);
    const ParentAndOther windows{createWindow("com.example.app", getpid()),
                                 createWindow("com.example.app", getpid()),
                                 createWindow("com.example.other", getpid() + 100000)};
    startManaging(4);
    return windows;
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

  Window focus() {
    Window focus = 0;
    int revertTo = 0;
    XGetInputFocus(display_, &focus, &revertTo);
    return focus;
  }

  bool iconic(Window window) {
    const auto state = property32(display_, window, "WM_STATE");
    return !state.empty() && state.front() == IconicState;
  }

  // Activates `window` as its user would from a pager, and waits until it is
  // active and focused, and still is once `javaStyle`, if any, has answered
  // what it was sent.
  bool activate(Window window, JavaStyleApplication* javaStyle = nullptr) {
    return activateAsUser(
        display_, root_, window, [&] { return activeWindow() == window && focus() == window; },
        [&] {
          if (javaStyle != nullptr) javaStyle->settled(display_, kManagerActs);
        },
        kManagerActs);
  }

  // Runs the activator and expects `window` to end active and focused (on
  // `focused`, its proxy, for a Java-style window). A manager may pass
  // through other states first, and act on a request after the activator has
  // ended, so the result is taken once it has settled.
  void expectActivatorEndsWith(Window window, Window focused = 0) {
    if (focused == 0) focused = window;
    expectSilentSuccess(runActivator({}, authority_));
    auto arrived = [&] { return activeWindow() == window && focus() == focused; };
    EXPECT_TRUE(waitFor(arrived, kManagerActs) && settled(arrived))
        << "active: " << activeWindow() << ", focus: " << focus() << ", expected " << window
        << " focused on " << focused;
  }

  // Whether `condition` still holds once the manager has had its say: after
  // a round trip to the server and a pause far longer than it takes to act.
  bool settled(const std::function<bool()>& condition) {
    XSync(display_, False);
    std::this_thread::sleep_for(milliseconds(300));
    return condition();
  }

  std::unique_ptr<WindowManagerProcess> managerProcess_;
};

std::string managerName(const testing::TestParamInfo<const WindowManager*>& info) {
  return info.param->name;
}

// Java's toolkit takes the focus when the manager asks it to, in its own time;
// a manager still busy with the Dock's activation must not end up giving the
// focus back to the Dock.
TEST_P(ActivatorUnderManager, AJavaStyleParentEndsActiveAndFocusedAfterTheDock) {
  createWindow("com.apple.dock", std::nullopt);
  const Window other = createWindow("com.example.other", getpid() + 100000);
  JavaStyleApplication parent(server_->display(), {{0, "com.example.app", getpid()}});
  ASSERT_TRUE(parent.connected());
  startManaging(3);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(activate(other, &parent));

  expectActivatorEndsWith(parent.windows().front(), parent.focusProxy(0));
}

// The parent's front window is the one its user activated last, which is
// neither always the newest nor always the one a manager's list puts on top,
// also when the parent is already in front.
TEST_P(ActivatorUnderManager, TheParentsWindowItsUserRaisedLastEndsInFront) {
  const auto [older, newer, other] = startManagingDockParentAndOther();
  if (HasFatalFailure()) return;

  struct Case {
    const char* name;
    std::vector<Window> activated;  // in the order its user activated them
    Window expected;
  };
  const std::vector<Case> cases{
      {"the newer used last, then another application", {older, newer, other}, newer},
      {"the older used last, then another application", {newer, older, other}, older},
      {"the older used again", {older, newer, older, other}, older},
      {"the parent in front, the older used last", {other, newer, older}, older},
      {"the parent in front, the newer used last", {other, older, newer}, newer},
      {"the parent in front, the older used again", {older, newer, older}, older},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const Window window : c.activated) ASSERT_TRUE(activate(window));
    expectActivatorEndsWith(c.expected);
  }
}

// The parent's older window is minimized and its newer one, used last, lies
// behind another application's: the newer comes forward, the older stays
// minimized.
TEST_P(ActivatorUnderManager, ActivatesTheParentsFrontWindowAndLeavesTheMinimizedOne) {
  const auto [older, newer, other] = startManagingDockParentAndOther();
  if (HasFatalFailure()) return;

  ASSERT_TRUE(activate(newer));
  XIconifyWindow(display_, older, DefaultScreen(display_));
  XSync(display_, False);
  ASSERT_TRUE(waitFor([&, window = older] { return iconic(window); }, kManagerActs))
      << "the older window was not minimized";
  ASSERT_TRUE(activate(other));

  expectActivatorEndsWith(newer);
  EXPECT_TRUE(iconic(older)) << "the older window was restored";
}

INSTANTIATE_TEST_SUITE_P(RealManagers, ActivatorUnderManager,
                         testing::Values(&openbox(), &icewm(), &fluxbox()), managerName);

class ActivatorUnderManagerOnTwoScreens : public ActivatorUnderManager {
 protected:
  ActivatorUnderManagerOnTwoScreens() { screens_ = 2; }

  // The manager runs on screen 0 only; the activator itself focuses the
  // window of screen 1, and must not do so before the manager has acted on
  // the Dock. The parent's window is an ordinary one, then a Java-style one,
  // which the manager (or the activator) asks to take the focus; the manager
  // must hand it on later than the focus that the Dock has taken meanwhile.
  void expectTheParentsWindowFocused(bool dockOnManagedScreen) {
    const int dockScreen = dockOnManagedScreen ? 0 : 1;
    const int parentScreen = 1 - dockScreen;
    for (const bool javaStyle : {false, true}) {
      SCOPED_TRACE(javaStyle ? "a Java-style parent" : "an ordinary parent");
      const Window dock = createWindow(RootWindow(display_, dockScreen), {"com.apple.dock"});
      std::optional<JavaStyleApplication> parent;
      Window own = 0;
      Window focused = 0;
      if (javaStyle) {
        parent.emplace(server_->display(), std::vector<JavaStyleApplication::WindowSpec>{
                                               {parentScreen, "com.example.app", getpid()}});
        ASSERT_TRUE(parent->connected());
        own = parent->windows().front();
        focused = parent->focusProxy(0);
      } else {
        own = focused =
            createWindow(RootWindow(display_, parentScreen), {"com.example.app", getpid()});
      }
      const Window other = createWindow("com.example.other", getpid() + 100000);
      startManaging(2);
      if (HasFatalFailure()) return;
      ASSERT_TRUE(property32(display_, RootWindow(display_, 1), "_NET_SUPPORTING_WM_CHECK").empty())
          << manager().name << " manages screen 1 too";
      ASSERT_TRUE(activate(other, parent ? &*parent : nullptr));

      expectSilentSuccess(runActivator({}, authority_));
      if (parent) {
        ASSERT_TRUE(parent->settled(display_, kManagerActs));
      }
      // With the focus on the other screen, the manager names no active window.
      // The other application's window shares a screen with the Dock's or the
      // parent's, which comes above it.
      auto arrived = [&] {
        return focus() == focused && (dockOnManagedScreen || activeWindow() == own) &&
               stackedInOrder(display_, {other, dockOnManagedScreen ? dock : own});
      };
      EXPECT_TRUE(waitFor(arrived, kManagerActs) && settled(arrived))
          << "active: " << activeWindow() << ", focus: " << focus() << ", dock " << dock
          << ", parent's window " << own << " focused on " << focused << ", other " << other
          << (stackedInOrder(display_, {other, dockOnManagedScreen ? dock : own}) ? " below"
                                                                                  : " above");

      managerProcess_.reset();
      if (!parent) XDestroyWindow(display_, own);
      parent.reset();
      for (const Window window : {dock, other}) XDestroyWindow(display_, window);
      XSync(display_, False);
    }
  }
};

TEST_P(ActivatorUnderManagerOnTwoScreens, TheParentsWindowEndsFocusedWithTheDockUnderTheManager) {
  expectTheParentsWindowFocused(true);
}

TEST_P(ActivatorUnderManagerOnTwoScreens, TheParentsWindowEndsFocusedUnderTheManager) {
  expectTheParentsWindowFocused(false);
}

INSTANTIATE_TEST_SUITE_P(RealManagers, ActivatorUnderManagerOnTwoScreens,
                         testing::Values(&openbox(), &icewm()), managerName);

}  // namespace
