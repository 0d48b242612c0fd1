// What tests and the benchmark see of a desktop through an Xlib connection of
// their own, what they ask of its window manager, and a real manager to ask.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "test_support.h"

// After anything that includes gtest: Xlib defines macros (None, Bool) that
// gtest's own names collide with.
#include <X11/Xlib.h>

// The 32-bit items of `window`'s property `name`, of any type; empty when it
// has none.
std::vector<unsigned long> property32(Display* display, Window window, const char* name);

// Asks the window manager of `root` to activate `window`, as a user's pager
// does (source indication 2).
void requestActivation(Display* display, Window root, Window window);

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

  bool installed() const;
};

// openbox without a session manager; icewm and fluxbox as they come, with the
// configuration they make for themselves in HOME.
const WindowManager& openbox();
const WindowManager& icewm();
const WindowManager& fluxbox();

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
