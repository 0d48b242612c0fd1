// Another client that rewrites a root's `_NET_ACTIVE_WINDOW` over and over, as
// a confused panel or a second manager may: every change reaches whoever
// watches the root's properties.
#pragma once

#include <atomic>
#include <chrono>
#include <string>

#include "test_support.h"

// After anything that includes gtest: Xlib defines macros (None, Bool) that
// gtest's own names collide with.
#include <X11/Xlib.h>

class ActiveWindowFlood {
 public:
  // Sets the `_NET_ACTIVE_WINDOW` of `displayName`'s first root to `window`
  // every `interval`, on a connection of its own, until destroyed.
  ActiveWindowFlood(const std::string& displayName, Window window,
                    std::chrono::milliseconds interval);
  ~ActiveWindowFlood();
  ActiveWindowFlood(const ActiveWindowFlood&) = delete;
  ActiveWindowFlood& operator=(const ActiveWindowFlood&) = delete;

  bool connected() const { return display_ != nullptr; }
  // How many times it has set the property so far.
  int changes() const { return changes_; }

 private:
  void run(int stopFd);

  Display* display_ = nullptr;
  const Window window_;
  const std::chrono::milliseconds interval_;
  std::atomic<int> changes_{0};
  StoppableThread thread_;  // last: it stops before the rest goes
};
