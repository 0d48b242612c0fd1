/*
 * Gets a timestamp the server has just issued by appending to and then deleting a scratch property
 * on the root window, and reading the time off the PropertyNotify that reports the deletion. That
 * time stamps activation requests, falling back to CurrentTime when no event comes in time.
 * activateAsUser repeats settle, request and wait until the awaited state still holds after a
 * second settle, or until the deadline passes.
 */
#include "fresh_activation.h"

#include <X11/Xatom.h>

#include <algorithm>

#include "desktop_probe.h"

std::optional<Time> freshServerTime(Display* display, Window root,
                                    std::chrono::milliseconds limit) {
  const Atom property = XInternAtom(display, "_ZUN_TEST_TIME", False);
  XWindowAttributes attributes{};
  XGetWindowAttributes(display, root, &attributes);
  // The existing mask is kept and restored afterwards, so other listeners on this connection lose
  // nothing.
  XSelectInput(display, root, attributes.your_event_mask | PropertyChangeMask);
  const unsigned long value = 0;
  // Appending creates the property if it is absent, so the delete that follows always has
  // something to remove and always reports it.
  XChangeProperty(display, root, property, XA_CARDINAL, 32, PropModeAppend,
                  reinterpret_cast<const unsigned char*>(&value), 1);
  XDeleteProperty(display, root, property);
  XSync(display, False);

  std::optional<Time> time;
  waitFor(
      [&] {
        XEvent event;
        // Drains every queued PropertyNotify on the root; if several deletions match, the last
        // one's time is kept.
        while (XCheckTypedWindowEvent(display, root, PropertyNotify, &event)) {
          if (event.xproperty.atom == property && event.xproperty.state == PropertyDelete) {
            time = event.xproperty.time;
          }
        }
        return time.has_value();
      },
      limit);
  XSelectInput(display, root, attributes.your_event_mask);
  XSync(display, False);
  return time;
}

void requestActivationNow(Display* display, Window root, Window window) {
  requestActivation(display, root, window, freshServerTime(display, root).value_or(CurrentTime));
}

bool activateAsUser(Display* display, Window root, Window window,
                    const std::function<bool()>& arrived, const std::function<void()>& settle,
                    std::chrono::milliseconds limit) {
  // Far longer than a manager takes to act even on a busy machine, so that a
  // request is asked again only when it came to nothing.
  constexpr std::chrono::milliseconds kAWhile{3000};
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    settle();
    requestActivationNow(display, root, window);
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (waitFor(arrived, std::min(kAWhile, left))) {
      settle();
      // Checked again after settling, because a late answer to an earlier WM_TAKE_FOCUS may have
      // taken the focus back.
      if (arrived()) return true;
    }
    // Tested only after a wait, so every call makes at least one request.
    if (std::chrono::steady_clock::now() >= deadline) return false;
  }
}
