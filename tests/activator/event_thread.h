// A connection of its own to an X display, whose events a thread of its own
// answers: what a test needs to play an application or a window manager
// while the activator runs.
#pragma once

#include <functional>
#include <string>

#include "test_support.h"

// After anything that includes gtest: Xlib defines macros (None, Bool) that
// gtest's own names collide with.
#include <X11/Xlib.h>

class EventThread {
 public:
  // Opens `displayName` (authorised as the process's other connections are).
  explicit EventThread(const std::string& displayName);
  // Stops the thread, then closes the connection.
  ~EventThread();
  EventThread(const EventThread&) = delete;
  EventThread& operator=(const EventThread&) = delete;

  // Null when the display could not be opened. Until `start`, only the
  // calling thread uses it; afterwards only the handler does.
  Display* display() const { return display_; }

  // Hands every event that arrives from now on to `handler`, on the thread.
  void start(std::function<void(const XEvent&)> handler);

 private:
  void run(int stopFd);

  Display* display_ = nullptr;
  std::function<void(const XEvent&)> handler_;
  StoppableThread thread_;
};
