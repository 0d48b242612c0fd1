/*
 * Builds windows that take focus the way Java's toolkit does, and answers WM_TAKE_FOCUS on an
 * event thread by focusing each window's proxy child. A ping mechanism lets another connection
 * learn when every earlier message has been answered. Because events reach this client in the
 * server's order, an answered ping means each WM_TAKE_FOCUS queued before it was handled.
 */
#include "java_style_application.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <thread>

#include "desktop_probe.h"

JavaStyleApplication::JavaStyleApplication(const std::string& displayName,
                                           const std::vector<WindowSpec>& windows,
                                           std::chrono::milliseconds answerDelay)
    : connection_(displayName) {
  Display* const display = connection_.display();
  // Without a display no windows are made and no thread starts; settled then returns true at once.
  if (display == nullptr) return;
  const Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
  Atom takeFocus = XInternAtom(display, "WM_TAKE_FOCUS", False);
  ping_ = XInternAtom(display, "_ZUN_TEST_PING", False);
  for (const WindowSpec& spec : windows) {
    const Window window =
        XCreateSimpleWindow(display, RootWindow(display, spec.screen), 0, 0, 40, 40, 0, 0, 0);
    std::string name = "java-style";
    std::string className = spec.windowClass;
    // XClassHint takes non-const char pointers, hence the local copies.
    XClassHint hint{name.data(), className.data()};
    XSetClassHint(display, window, &hint);
    const unsigned long pid = static_cast<unsigned long>(spec.pid);
    XChangeProperty(display, window, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(&pid), 1);
    XWMHints hints{};
    hints.flags = InputHint;
    hints.input = False;
    XSetWMHints(display, window, &hints);
    XSetWMProtocols(display, window, &takeFocus, 1);
    // Out of sight in a corner, as the toolkit keeps it.
    const Window proxy = XCreateSimpleWindow(display, window, -1, -1, 1, 1, 0, 0, 0);
    XMapWindow(display, proxy);
    XMapWindow(display, window);
    windows_.push_back(window);
    proxies_.push_back(proxy);
  }
  connection_.start([this, display, protocols, takeFocus, answerDelay](const XEvent& event) {
    if (event.type != ClientMessage) return;
    if (event.xclient.message_type == protocols &&
        static_cast<Atom>(event.xclient.data.l[0]) == takeFocus) {
      // Sleeping on the event thread holds back every later event, pings included, just as a busy
      // toolkit does.
      std::this_thread::sleep_for(answerDelay);
      // The window is found by a linear search; a message for a window not created here is
      // ignored.
      for (std::size_t i = 0; i < windows_.size(); ++i) {
        if (windows_[i] == event.xclient.window) {
          XSetInputFocus(display, proxies_[i], RevertToParent,
                         static_cast<Time>(event.xclient.data.l[1]));
        }
      }
    } else if (event.xclient.message_type == ping_) {
      // Syncing before counting ensures the server has taken any focus requests made ahead of this
      // ping.
      XSync(display, False);
      ++pingsAnswered_;
    }
  });
}

bool JavaStyleApplication::settled(Display* display, std::chrono::milliseconds limit) {
  if (windows_.empty()) return true;
  // Events reach the application in the order the server took them.
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = windows_.front();
  event.xclient.message_type = ping_;
  event.xclient.format = 32;
  // With an empty event mask and no propagation, the server delivers the event to the client that
  // created the window, which is this application's own connection.
  XSendEvent(display, windows_.front(), False, NoEventMask, &event);
  XSync(display, False);
  // The counter is read and written only on the caller's thread; the answer count is written on
  // the event thread, hence its atomic type.
  const int sent = ++pingsSent_;
  return waitFor([&] { return pingsAnswered_ >= sent; }, limit);
}
