// The parent's front window when a manager holds several of its windows in
// one frame, as tabs: the one the frame shows is the topmost of them among the
// frame's children, while both stay mapped and the manager's lists keep them
// in the order they were made.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

#include "acting_manager.h"
#include "desktop_probe.h"
#include "x11_fixture.h"

namespace {

using std::chrono::milliseconds;

// Generous, for a busy machine: each wait ends as soon as its condition holds.
constexpr milliseconds kManagerActs{10000};

// Of `windows`, the topmost in `frame`, among its children or theirs; 0 for none.
Window topmostIn(Display* display, Window frame, const std::vector<Window>& windows) {
  const auto tree = windowTree(display, frame);
  if (!tree) return 0;
  auto isOneOf = [&windows](Window window) {
    return std::find(windows.begin(), windows.end(), window) != windows.end();
  };
  for (auto child = tree->children.rbegin(); child != tree->children.rend(); ++child) {
    if (isOneOf(*child)) return *child;
    const auto below = windowTree(display, *child);
    if (!below) continue;
    const auto top = std::find_if(below->children.rbegin(), below->children.rend(), isOneOf);
    if (top != below->children.rend()) return *top;
  }
  return 0;
}

// The stand-in manager acts on what it is asked; this test builds its frames
// and publishes its lists. The parent's two windows lie in one frame,
// directly or each in a container of its own (as icewm puts a client), the
// shown one on top; the Dock's frame lies below or above theirs.
TEST_F(ActivatorOnX11, OfTheParentsWindowsInOneFrameTheOneOnTopEndsActive) {
  ActingManager manager(server_->display());
  ASSERT_TRUE(manager.connected()) << "cannot act as the window manager";
  publishManager(Manager::running, root_);
  struct Case {
    const char* name;
    bool inContainers;
    bool olderShown;
    bool dockAbove;
  };
  const std::vector<Case> cases{
      {"the older shown, the Dock below", false, true, false},
      {"the older shown, the Dock above", false, true, true},
      {"the newer shown, the Dock below", false, false, false},
      {"the newer shown, the Dock above", false, false, true},
      {"in containers, the older shown, the Dock below", true, true, false},
      {"in containers, the older shown, the Dock above", true, true, true},
      {"in containers, the newer shown, the Dock below", true, false, false},
      {"in containers, the newer shown, the Dock above", true, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto client = [&](Window frame, const WindowSpec& spec) {
      return createWindow(c.inContainers ? createWindow(frame, {}) : frame, spec);
    };
    const Window dockFrame = createWindow(root_, {});
    const Window dock = client(dockFrame, {"com.apple.dock", std::nullopt, true, true});
    const Window parentFrame = createWindow(root_, {});
    const Window older = client(parentFrame, {"com.example.app", getpid(), true, true});
    const Window newer = client(parentFrame, {"com.example.app", getpid(), true, true});
    const Window otherFrame = createWindow(root_, {});
    const Window other = client(otherFrame, {"com.example.other", getpid() + 100000, true, true});
    const std::vector<Window> creationOrder{dock, older, newer, other};
    publishClientList(creationOrder);
    publishClientList(creationOrder, "_NET_CLIENT_LIST_STACKING");

    const Window shown = c.olderShown ? older : newer;
    XRaiseWindow(display_, c.inContainers ? windowTree(display_, shown)->parent : shown);
    // The frames are the manager's to map and restack, in its own time.
    const auto frames = c.dockAbove ? std::vector{parentFrame, dockFrame, otherFrame}
                                    : std::vector{dockFrame, parentFrame, otherFrame};
    for (const Window frame : frames) XRaiseWindow(display_, frame);
    ASSERT_TRUE(waitFor(
        [&] {
          const auto stacked = rootChildren();
          XWindowAttributes attributes;
          return stacked.size() >= frames.size() &&
                 std::equal(frames.begin(), frames.end(),
                            stacked.end() - static_cast<std::ptrdiff_t>(frames.size())) &&
                 std::all_of(frames.begin(), frames.end(), [&](Window frame) {
                   return XGetWindowAttributes(display_, frame, &attributes) != 0 &&
                          attributes.map_state == IsViewable;
                 });
        },
        kManagerActs))
        << "the manager did not map and restack the frames";
    XDeleteProperty(display_, root_, netActiveWindow_);
    resetFocus();

    expectSilentSuccess(runActivator({}, authority_));
    // The manager's thread may act on the last request after the activator
    // has ended.
    EXPECT_TRUE(waitFor(
        [&] {
          return activeWindow(display_, root_) == shown && inputFocus(display_) == shown &&
                 topmostIn(display_, parentFrame, {older, newer}) == shown;
        },
        kManagerActs))
        << "active: " << activeWindow(display_, root_) << ", focus: " << inputFocus(display_)
        << ", on top in the frame: " << topmostIn(display_, parentFrame, {older, newer})
        << ", expected " << shown;

    for (const Window frame : frames) XDestroyWindow(display_, frame);
  }
}

// fluxbox tabs together the windows that its apps file groups: both stay
// mapped and viewable, neither carries _NET_WM_STATE, both of its lists keep
// them in the order they were made, and the tab it shows is the topmost of
// them in the frame. Activating the other would make fluxbox switch the user's
// view to it.
class ActivatorUnderFluxbox : public ActivatorOnX11 {
 protected:
  void SetUp() override {
    ActivatorOnX11::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    if (!fluxbox().installed()) {
      GTEST_SKIP() << "fluxbox is not installed (package fluxbox); test of its tabs skipped";
    }
  }

  void TearDown() override {
    manager_.reset();
    ActivatorOnX11::TearDown();
  }

  void startFluxbox() {
    manager_ = std::make_unique<WindowManagerProcess>(
        fluxbox(), dir_.path(),
        EnvironmentChanges{{"DISPLAY", server_->display() + ".0"},
                           {"XAUTHORITY", authority_.string()},
                           {"XDG_CONFIG_HOME", std::nullopt}});
  }

  Window focused() { return inputFocus(display_); }
  Window active() { return activeWindow(display_, root_); }

  // Activates `window` as its user would from a pager, and waits until it is
  // active and focused.
  bool activate(Window window) {
    requestActivation(display_, root_, window);
    return waitFor([&] { return active() == window && focused() == window; }, kManagerActs);
  }

  std::unique_ptr<WindowManagerProcess> manager_;
};

TEST_F(ActivatorUnderFluxbox, TheTabItShowsOfTheParentsWindowsEndsActive) {
  const std::filesystem::path configuration = std::filesystem::path(dir_.path()) / ".fluxbox";
  std::filesystem::create_directories(configuration);
  std::ofstream(configuration / "apps") << "[group]\n  [app] (class=com.example.app)\n[end]\n";
  const Window dock = createWindow("com.apple.dock", std::nullopt);
  const Window older = createWindow("com.example.app", getpid());
  const Window newer = createWindow("com.example.app", getpid());
  const Window other = createWindow("com.example.other", getpid() + 100000);
  startFluxbox();
  auto frameOf = [&](Window window) {
    const auto tree = windowTree(display_, window);
    return tree ? tree->parent : 0;
  };
  ASSERT_TRUE(waitFor(
      [&] {
        return managerStarted(display_, root_, fluxbox(), 4) && frameOf(older) != root_ &&
               frameOf(older) == frameOf(newer);
      },
      kManagerActs))
      << "fluxbox did not start, or did not put the parent's windows in one frame";
  const Window frame = frameOf(older);

  struct Case {
    const char* name;
    Window shown;
    bool dockAbove;  // the Dock's frame above the parent's, else below
  };
  const std::vector<Case> cases{
      {"the older shown, the Dock below", older, false},
      {"the older shown, the Dock above", older, true},
      {"the newer shown, the Dock below", newer, false},
      {"the newer shown, the Dock above", newer, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const Window window :
         c.dockAbove ? std::vector{c.shown, dock, other} : std::vector{dock, c.shown, other}) {
      ASSERT_TRUE(activate(window));
    }
    ASSERT_EQ(topmostIn(display_, frame, {older, newer}), c.shown) << "fluxbox shows the other tab";

    expectSilentSuccess(runActivator({}, authority_));
    // Before the run another application is active, so the shown tab ends
    // active only through the activator's last request.
    auto arrived = [&] {
      return active() == c.shown && focused() == c.shown &&
             topmostIn(display_, frame, {older, newer}) == c.shown;
    };
    EXPECT_TRUE(waitFor(arrived, kManagerActs))
        << "active: " << active() << ", focus: " << focused()
        << ", shown tab: " << topmostIn(display_, frame, {older, newer}) << ", expected " << c.shown;
  }
}

}  // namespace
