#include "event_thread.h"

#include <fcntl.h>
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
  if (thread_.joinable()) {
    const char stop = 0;
    (void)!write(stop_[1], &stop, 1);
    thread_.join();
  }
  for (const int fd : stop_) {
    if (fd >= 0) close(fd);
  }
  if (display_ != nullptr) XCloseDisplay(display_);
}

void EventThread::start(std::function<void(const XEvent&)> handler) {
  if (display_ == nullptr || pipe2(stop_, O_CLOEXEC) != 0) return;
  handler_ = std::move(handler);
  XSync(display_, False);
  thread_ = std::thread(&EventThread::run, this);
}

void EventThread::run() {
  for (;;) {
    while (XPending(display_) > 0) {
      XEvent event;
      XNextEvent(display_, &event);
      handler_(event);
      XFlush(display_);
    }
    pollfd fds[] = {{stop_[0], POLLIN, 0}, {ConnectionNumber(display_), POLLIN, 0}};
    if (poll(fds, 2, -1) < 0 || fds[0].revents != 0 || (fds[1].revents & (POLLHUP | POLLERR))) {
      return;
    }
  }
}
