// The built activator where it hands the focus on itself (no window manager,
// or twm, which publishes no EWMH properties), and where another client keeps
// rewriting the root's `_NET_ACTIVE_WINDOW`. What counts is the end result:
// the focus as each window counts it (a Java-style window only on its proxy)
// and the stacking.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "activator.h"
#include "active_window_flood.h"
#include "delaying_proxy.h"
#include "desktop_probe.h"
#include "fresh_activation.h"
#include "java_style_application.h"
#include "stacking.h"
#include "twm.h"
#include "x11_fixture.h"

namespace {

using std::chrono::milliseconds;

// Generous, for a busy machine: each wait ends as soon as its condition holds.
constexpr milliseconds kActs{10000};

// How a window takes the focus, by its ICCCM input model.
enum class Takes {
  directly,              // no WM_HINTS: focused directly
  directlyByDefault,     // WM_HINTS whose flags leave the input hint out (its field 0):
                         // the manager's to decide, so focused directly
  directlyAndTold,       // locally active: input hint on and WM_TAKE_FOCUS, which its
                         // client takes as news and answers with nothing of its own
  throughTakeFocus,      // Java's toolkit: input hint off, WM_TAKE_FOCUS, a proxy inside
  throughTakeFocusLate,  // the same, answering late, as a busy toolkit does
  never,                 // input hint off, no WM_TAKE_FOCUS, as a panel's window
};

// How late a busy toolkit answers WM_TAKE_FOCUS: after the activator has
// focused the next window, so that only the time the message carried, older
// than that focus, makes the server drop the answer.
constexpr milliseconds kLateAnswer{300};

std::string describe(Takes takes) {
  switch (takes) {
    case Takes::directly:
      return "takes the focus directly";
    case Takes::directlyByDefault:
      return "takes it directly, its WM_HINTS without the input hint";
    case Takes::directlyAndTold:
      return "takes it directly and is sent WM_TAKE_FOCUS";
    case Takes::throughTakeFocus:
      return "takes it through WM_TAKE_FOCUS";
    case Takes::throughTakeFocusLate:
      return "takes it through WM_TAKE_FOCUS, answering late";
    case Takes::never:
      return "never takes it";
  }
  return "";
}

class ActivatorHandingOnFocus : public ActivatorOnX11 {
 protected:
  void TearDown() override {
    managerProcess_.reset();
    javaStyle_.clear();
    ActivatorOnX11::TearDown();
  }

  // A window and the one that holds its focus when it has it.
  struct Made {
    Window window = 0;
    Window focus = 0;
  };

  // A top-level window of `windowClass` and `pid` that takes the focus as
  // `takes` says, mapped.
  Made make(const char* windowClass, std::optional<pid_t> pid, Takes takes) {
    if (takes == Takes::throughTakeFocus || takes == Takes::throughTakeFocusLate) {
      auto& application = javaStyle_.emplace_back(std::make_unique<JavaStyleApplication>(
          server_->display(),
          std::vector<JavaStyleApplication::WindowSpec>{
              {0, windowClass, pid.value_or(getpid() + 200000)}},
          takes == Takes::throughTakeFocusLate ? kLateAnswer : milliseconds{0}));
      EXPECT_TRUE(application->connected());
      // Mapped before the next window is made, as the others are.
      EXPECT_TRUE(waitFor([&] { return viewable(application->windows().front()); }, kActs));
      return {application->windows().front(), application->focusProxy(0)};
    }
    const Window window = createWindow(windowClass, pid, /*mapped=*/false);
    if (takes == Takes::never) {
      XWMHints hints{};
      hints.flags = InputHint;
      hints.input = False;
      XSetWMHints(display_, window, &hints);
    } else if (takes == Takes::directlyByDefault) {
      // Written whole, so that the field that must not count is surely 0.
      setProperty32(window, "WM_HINTS", XA_WM_HINTS,
                    {StateHint, /*input=*/False, NormalState, 0, 0, 0, 0, 0, 0});
    } else if (takes == Takes::directlyAndTold) {
      XWMHints hints{};
      hints.flags = InputHint;
      hints.input = True;
      XSetWMHints(display_, window, &hints);
      Atom takeFocus = atom("WM_TAKE_FOCUS");
      XSetWMProtocols(display_, window, &takeFocus, 1);
    }
    XMapWindow(display_, window);
    XSync(display_, False);
    return {window, window};
  }

  bool viewable(Window window) {
    XWindowAttributes attributes{};
    return XGetWindowAttributes(display_, window, &attributes) != 0 &&
           attributes.map_state == IsViewable;
  }

  Window topLevel(Window window) { return topLevelOf(display_, window); }

  bool stackedInOrder(const std::vector<Window>& windows) {
    return ::stackedInOrder(display_, windows);
  }

  Window focus() {
    Window focus = 0;
    int revertTo = 0;
    XGetInputFocus(display_, &focus, &revertTo);
    return focus;
  }

  // Whether `window`, a window of this connection's, has been sent
  // WM_TAKE_FOCUS stamped with a server time since the last look. What the
  // server sent before the round trip has arrived by its end.
  bool toldToTakeFocus(Window window) {
    XSync(display_, False);
    bool told = false;
    XEvent event;
    while (XCheckTypedWindowEvent(display_, window, ClientMessage, &event)) {
      told = told || (event.xclient.message_type == atom("WM_PROTOCOLS") &&
                      static_cast<Atom>(event.xclient.data.l[0]) == atom("WM_TAKE_FOCUS") &&
                      static_cast<Time>(event.xclient.data.l[1]) != CurrentTime);
    }
    return told;
  }

  // Once every Java-style application has answered what it was sent, the
  // server has taken every focus change that the activator set off itself.
  bool javaStyleSettled() {
    return std::all_of(javaStyle_.begin(), javaStyle_.end(), [&](const auto& application) {
      return application->settled(display_, kActs);
    });
  }

  std::string describeFocus(const Made& dock, const Made& other, const Made& parent) {
    const Window now = focus();
    const char* holder = now == parent.focus  ? "the parent's"
                         : now == dock.focus  ? "the Dock's"
                         : now == other.focus ? "the other application's"
                                              : "another";
    return std::string("focus on ") + holder + " window " + std::to_string(now);
  }

  // The end result: the parent's window on top, the Dock's below it and the
  // other application's below both, and the focus where the parent counts it.
  void expectParentInFront(const Made& dock, const Made& other, const Made& parent) {
    EXPECT_TRUE(waitFor(
        [&] {
          return stackedInOrder({other.window, dock.window, parent.window}) &&
                 focus() == parent.focus;
        },
        kActs))
        << describeFocus(dock, other, parent) << "; the parent's window "
        << (stackedInOrder({dock.window, parent.window}) ? "above" : "below") << " the Dock's";
  }

  std::vector<std::unique_ptr<JavaStyleApplication>> javaStyle_;
  std::unique_ptr<WindowManagerProcess> managerProcess_;
};

// With no manager, and under one that publishes no EWMH properties, the
// activator raises the Dock and then the parent's window and hands each the
// focus as a manager would by its input model. A Java-style window focused
// directly does not count itself focused; one sent WM_TAKE_FOCUS answers in
// its own time, and an answer that comes late must not take the focus back.
class ActivatorWithoutEwmhManager : public ActivatorHandingOnFocus,
                                    public testing::WithParamInterface<bool> {
 protected:
  bool underTwm() const { return GetParam(); }
};

TEST_P(ActivatorWithoutEwmhManager, TheParentsWindowEndsInFrontWithTheKeyboard) {
  if (underTwm()) {
    const WindowManager manager = twm(dir_.path());
    if (!manager.installed()) GTEST_SKIP() << "twm is not installed (package twm); test skipped";
    // Out of the way of every window, so that twm's focus, which follows
    // the pointer as it crosses windows, never moves.
    XWarpPointer(display_, None, root_, 0, 0, 0, 0, DisplayWidth(display_, 0) - 1,
                 DisplayHeight(display_, 0) - 1);
    managerProcess_ = std::make_unique<WindowManagerProcess>(
        manager, dir_.path(),
        EnvironmentChanges{{"DISPLAY", server_->display() + ".0"},
                           {"XAUTHORITY", authority_.string()}});
  }

  struct Case {
    Takes dock;
    Takes parent;
  };
  const std::vector<Case> cases{
      {Takes::directly, Takes::throughTakeFocus},
      {Takes::throughTakeFocus, Takes::throughTakeFocus},
      {Takes::throughTakeFocusLate, Takes::throughTakeFocus},
      {Takes::never, Takes::throughTakeFocus},
      {Takes::directly, Takes::directly},
      {Takes::throughTakeFocus, Takes::directly},
      {Takes::throughTakeFocusLate, Takes::directly},
      {Takes::never, Takes::directly},
      {Takes::directly, Takes::directlyByDefault},
      {Takes::directly, Takes::directlyAndTold},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("the Dock " + describe(c.dock) + ", the parent's window " + describe(c.parent));
    // Only this case's windows: the last case's have gone, with their applications.
    javaStyle_.clear();
    const Made dock = make("com.apple.dock", std::nullopt, c.dock);
    const Made other = make("com.example.other", getpid() + 100000, Takes::directly);
    const Made parent = make("com.example.app", getpid(), c.parent);
    if (underTwm()) {
      ASSERT_TRUE(waitFor(
          [&] {
            return topLevel(dock.window) != dock.window && topLevel(other.window) != other.window &&
                   topLevel(parent.window) != parent.window;
          },
          kActs))
          << "twm did not take the windows over";
    }
    // Its user's last act: the other application in front, with the keyboard.
    XRaiseWindow(display_, other.window);
    XSetInputFocus(display_, other.focus, RevertToPointerRoot, CurrentTime);
    ASSERT_TRUE(waitFor(
        [&] {
          return stackedInOrder({dock.window, parent.window, other.window}) &&
                 focus() == other.focus;
        },
        kActs))
        << "the other application did not come to the front";

    // Only what the run sends counts.
    for (const Made& made : {dock, parent}) toldToTakeFocus(made.window);
    expectSilentSuccess(runActivator({}, authority_));
    ASSERT_TRUE(javaStyleSettled()) << "a Java-style application did not answer";
    expectParentInFront(dock, other, parent);
    if (c.parent == Takes::directlyAndTold) {
      EXPECT_TRUE(toldToTakeFocus(parent.window))
          << "the parent's window was not sent WM_TAKE_FOCUS with a server time";
    }

    for (const Made& made : {dock, other, parent}) XDestroyWindow(display_, made.window);
    XSync(display_, False);
  }
}

INSTANTIATE_TEST_SUITE_P(NoManagerAndTwm, ActivatorWithoutEwmhManager, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "twm" : "none");
                         });

// Another client rewrites the root's `_NET_ACTIVE_WINDOW` a hundred times a
// second while the activator, on a display that answers slowly, waits for
// the manager to activate the Dock: the wait must end all the same, once the
// Dock has the focus or its time is up (a Dock that takes no focus is not
// waited for), and the parent still come last.
class ActivatorUnderAFlood : public ActivatorHandingOnFocus,
                             public testing::WithParamInterface<const WindowManager*> {
 protected:
  const WindowManager& manager() const { return *GetParam(); }

  Window activeWindow() {
    const auto active = property32(display_, root_, "_NET_ACTIVE_WINDOW");
    return active.empty() ? 0 : active.front();
  }
};

TEST_P(ActivatorUnderAFlood, TheParentsWindowEndsInFrontWithTheKeyboard) {
  if (!manager().installed()) {
    GTEST_SKIP() << manager().name << " is not installed (package " << manager().package
                 << "); test skipped";
  }
  // fluxbox raises the focused window again a quarter of a second after it
  // took the focus, over whatever came forward meanwhile: the set-up's
  // activation of the other application would race the activator, which a
  // user, whose last act came seconds before, never sees.
  if (&manager() == &fluxbox()) {
    const auto configuration = std::filesystem::path(dir_.path()) / ".fluxbox";
    std::filesystem::create_directories(configuration);
    std::ofstream(configuration / "init") << "session.screen0.autoRaise: false\n";
  }
  for (const Takes dockTakes : {Takes::directly, Takes::throughTakeFocus, Takes::never}) {
    SCOPED_TRACE("the Dock " + describe(dockTakes));
    const Made dock = make("com.apple.dock", std::nullopt, dockTakes);
    const Made other = make("com.example.other", getpid() + 100000, Takes::directly);
    const Made parent = make("com.example.app", getpid(), Takes::throughTakeFocus);
    managerProcess_ = std::make_unique<WindowManagerProcess>(
        manager(), dir_.path(),
        EnvironmentChanges{{"DISPLAY", server_->display() + ".0"},
                           {"XAUTHORITY", authority_.string()},
                           {"XDG_CONFIG_HOME", std::nullopt}});
    // fluxbox focuses a window of its own accord once it has listed them.
    ASSERT_TRUE(waitFor([&] { return managerStarted(display_, root_, manager(), 3); }, kActs))
        << manager().name << " did not start, or did not manage the windows";
    ASSERT_TRUE(activateAsUser(
        display_, root_, other.window,
        [&] { return activeWindow() == other.window && focus() == other.focus; },
        [&] { javaStyleSettled(); }, kActs))
        << "the other application did not come to the front";

    constexpr std::chrono::milliseconds kAnswerDelay{30};
    DelayingProxy proxy(server_->display(), kAnswerDelay);
    ASSERT_FALSE(proxy.display().empty()) << "no free local display number";
    auto flood = std::make_unique<ActiveWindowFlood>(server_->display(), other.window,
                                                     std::chrono::milliseconds(10));
    ASSERT_TRUE(flood->connected());
    ASSERT_TRUE(waitFor([&] { return flood->changes() > 0; }, kActs));
    const auto started = std::chrono::steady_clock::now();
    expectSilentSuccess(runActivator({}, authority_, proxy.display()));
    const auto took = std::chrono::steady_clock::now() - started;
    flood.reset();

    // Its alarm ends a run that waits on with nothing done.
    EXPECT_LT(took, kLongestRun) << "the activator ran until its alarm";
    ASSERT_TRUE(javaStyleSettled()) << "a Java-style application did not answer";
    expectParentInFront(dock, other, parent);

    managerProcess_.reset();
    for (const Made& made : {dock, other}) XDestroyWindow(display_, made.window);
    XSync(display_, False);
    javaStyle_.clear();
  }
}

INSTANTIATE_TEST_SUITE_P(RealManagers, ActivatorUnderAFlood,
                         testing::Values(&openbox(), &icewm(), &fluxbox()),
                         [](const testing::TestParamInfo<const WindowManager*>& info) {
                           return std::string(info.param->name);
                         });

}  // namespace
