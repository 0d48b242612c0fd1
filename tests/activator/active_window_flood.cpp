/*
 * A thread on its own display connection sets the root's `_NET_ACTIVE_WINDOW` to one window,
 * flushes, counts the change and then waits one interval on the stop descriptor. Any readiness or
 * poll error on that descriptor ends the loop.
 */
#include "active_window_flood.h"

#include <X11/Xatom.h>
#include <poll.h>

ActiveWindowFlood::ActiveWindowFlood(const std::string& displayName, Window window,
                                     std::chrono::milliseconds interval)
    : display_(XOpenDisplay(displayName.c_str())), window_(window), interval_(interval) {
  if (display_ != nullptr) thread_.start([this](int stopFd) { run(stopFd); });
}

ActiveWindowFlood::~ActiveWindowFlood() {
  // The thread is stopped before the display it writes to is closed.
  thread_.stop();
  if (display_ != nullptr) XCloseDisplay(display_);
}

void ActiveWindowFlood::run(int stopFd) {
  const Window root = DefaultRootWindow(display_);
  const Atom activeWindow = XInternAtom(display_, "_NET_ACTIVE_WINDOW", False);
  const unsigned long value = window_;
  for (;;) {
    XChangeProperty(display_, root, activeWindow, XA_WINDOW, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&value), 1);
    XFlush(display_);
    ++changes_;
    pollfd stop{stopFd, POLLIN, 0};
    if (poll(&stop, 1, static_cast<int>(interval_.count())) != 0) return;
  }
}
