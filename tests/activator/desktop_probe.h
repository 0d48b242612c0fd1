// What tests and the benchmark see of a desktop through an Xlib connection of
// their own, what they ask of its window manager, and a real manager to ask.
#pragma once

#include <sys/types.h>

#include <chrono>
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

// openbox on the display that `environment` names, without a session manager,
// its output discarded; stopped when the object goes away.
class OpenboxProcess {
 public:
  static constexpr const char* kProgram = "/usr/bin/openbox";
  static bool installed();

  explicit OpenboxProcess(const EnvironmentChanges& environment);
  ~OpenboxProcess();
  OpenboxProcess(const OpenboxProcess&) = delete;
  OpenboxProcess& operator=(const OpenboxProcess&) = delete;

 private:
  pid_t pid_ = -1;
};
