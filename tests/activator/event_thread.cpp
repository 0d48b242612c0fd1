#include "event_thread.h"

#include <poll.h>
#include <unistd.h>

namespace {

// A window manager and its applications race each other by nature: a window
// may be gone, or not viewable, by the time a request about it arrives. The
// test checks where things end; such an error must not end the test process,
// as Xlib's default handler would.
int ignoreError(Display*, XErrorEvent*) { return 0; }

// Connections used from more than one thread need Xlib's locks, which it only
// sets up when asked before anything else.
[[maybe_unused]] const bool kXlibReady = [] {
  XInitThreads();
  XSetErrorHandler(ignoreError);
  return true;
}();

}  // namespace

EventThread::EventThread(const std::string& displayName)
    : display_(XOpenDisplay(displayName.c_str())) {}

EventThread::~EventThread() {
  thread_.stop();
  if (display_ != nullptr) XCloseDisplay(display_);
}

void EventThread::start(std::function<void(const XEvent&)> handler) {
  if (display_ == nullptr) return;
  handler_ = std::move(handler);
  XSync(display_, False);
  thread_.start([this](int stopFd) { run(stopFd); });
}

void EventThread::run(int stopFd) {
  for (;;) {
    while (XPending(display_) > 0) {
      XEvent event;
      XNextEvent(display_, &event);
      handler_(event);
      XFlush(display_);
    }
    pollfd fds[] = {{stopFd, POLLIN, 0}, {ConnectionNumber(display_), POLLIN, 0}};
    if (poll(fds, 2, -1) < 0 || fds[0].revents != 0 || (fds[1].revents & (POLLHUP | POLLERR))) {
      return;
    }
  }
}
