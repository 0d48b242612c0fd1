// An application whose windows take the input focus as Java's toolkit makes
// them: WM_TAKE_FOCUS in WM_PROTOCOLS and the input hint off, so that a window
// manager asks the application to take the focus, and the application answers
// in its own time by focusing a small proxy window inside the one asked, at
// the time the message gave. Only focus on a proxy counts as focus for it: a
// window focused directly takes no keys. A busy toolkit answers late, its
// event thread held up elsewhere meanwhile, so the events that come after the
// message wait their turn too.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include "event_thread.h"

class JavaStyleApplication {
 public:
  struct WindowSpec {
    int screen = 0;
    const char* windowClass;
    pid_t pid;
  };
  // Creates and maps the windows on `displayName`, then answers the manager,
  // each WM_TAKE_FOCUS `answerDelay` after it came.
  JavaStyleApplication(const std::string& displayName, const std::vector<WindowSpec>& windows,
                       std::chrono::milliseconds answerDelay = {});

  bool connected() const { return connection_.display() != nullptr; }
  const std::vector<Window>& windows() const { return windows_; }
  // The window inside `windows()[i]` that takes its focus.
  Window focusProxy(std::size_t i) const { return proxies_[i]; }

  // Returns once the application has answered every WM_TAKE_FOCUS that the
  // server took for it before `display` (another connection) asks, and the
  // server has taken the answers; false when that takes longer than `limit`.
  bool settled(Display* display, std::chrono::milliseconds limit);

 private:
  std::vector<Window> windows_;
  std::vector<Window> proxies_;
  Atom ping_ = 0;
  std::atomic<int> pingsAnswered_{0};
  int pingsSent_ = 0;
  EventThread connection_;  // last: its thread, which uses the rest, stops first
};
