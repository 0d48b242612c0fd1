// What tests and the benchmark see of a desktop through an Xlib connection of
// their own, what they ask of its window manager, and a real manager to ask.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "test_support.h"

// After anything that includes gtest: Xlib defines macros (None, Bool) that
// gtest's own names collide with.
#include <X11/Xlib.h>

// The 32-bit items of `window`'s property `name`, of any type; empty when it
// has none.
std::vector<unsigned long> property32(Display* display, Window window, const char* name);

// The window that the root's `_NET_ACTIVE_WINDOW` names, or 0.
Window activeWindow(Display* display, Window root);

// The window that has the input focus (or PointerRoot, or 0 for none).
Window inputFocus(Display* display);

// Whether an EWMH window manager runs on `root`: the root's
// `_NET_SUPPORTING_WM_CHECK` names a window that names itself.
bool managerRuns(Display* display, Window root);

// A window's parent and its children, bottom to top; none once it has gone.
struct WindowTree {
  Window parent;
  std::vector<Window> children;
};
std::optional<WindowTree> windowTree(Display* display, Window window);

// Asks the window manager of `root` to activate `window`, as a user's pager
// does (source indication 2), stamped with `time`.
void requestActivation(Display* display, Window root, Window window, Time time = CurrentTime);

// Whether `condition` holds within `limit`, looking again every few milliseconds.
bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit);

// A real window manager and how to start it on its own.
struct WindowManager {
  const char* name;
  const char* program;
  std::vector<std::string> arguments;  // argument 0 included
  const char* package;                 // the Debian package that installs it
  // Programs it starts that would disturb a test, as a background setter
  // that pops up a complaint; they are replaced by ones doing nothing.
  std::vector<std::string> quietened;
  // Whether, after it lists the windows it took over as it started, it still
  // focuses one of them in its own time (a Java-style window taking that
  // focus later still), which a test must let happen before it moves the
  // focus itself.
  bool focusesAWindowAtStart = false;

  bool installed() const;
};

// openbox without a session manager; icewm and fluxbox as they come, with the
// configuration they make for themselves in HOME.
const WindowManager& openbox();
const WindowManager& icewm();
const WindowManager& fluxbox();

// Whether `manager`, started on the display of `root`, has done what it does
// by itself as it starts: it runs there, lists `windows` windows and, where
// it focuses one at start, has focused the one it names active.
bool managerStarted(Display* display, Window root, const WindowManager& manager,
                    std::size_t windows);

// `manager` on the display that `environment` names (it manages that
// display's default screen, or all of them as it chooses), with HOME at
// `home`, where it keeps its configuration; its output discarded. Stopped
// when the object goes away.
class WindowManagerProcess {
 public:
  WindowManagerProcess(const WindowManager& manager, const std::filesystem::path& home,
                       EnvironmentChanges environment);
  ~WindowManagerProcess();
  WindowManagerProcess(const WindowManagerProcess&) = delete;
  WindowManagerProcess& operator=(const WindowManagerProcess&) = delete;

 private:
  pid_t pid_ = -1;
};
