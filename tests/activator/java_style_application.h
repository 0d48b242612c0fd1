// An application whose windows take the input focus as Java's toolkit makes
// them: WM_TAKE_FOCUS in WM_PROTOCOLS and the input hint off, so that a window
// manager asks the application to take the focus, and the application answers
// in its own time with SetInputFocus at the time the message gave.
#pragma once

#include <sys/types.h>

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
  // Creates and maps the windows on `displayName`, then answers the manager.
  JavaStyleApplication(const std::string& displayName, const std::vector<WindowSpec>& windows);

  bool connected() const { return connection_.display() != nullptr; }
  const std::vector<Window>& windows() const { return windows_; }

 private:
  EventThread connection_;
  std::vector<Window> windows_;
};
