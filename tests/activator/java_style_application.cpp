#include "java_style_application.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

JavaStyleApplication::JavaStyleApplication(const std::string& displayName,
                                           const std::vector<WindowSpec>& windows)
    : connection_(displayName) {
  Display* const display = connection_.display();
  if (display == nullptr) return;
  const Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
  Atom takeFocus = XInternAtom(display, "WM_TAKE_FOCUS", False);
  for (const WindowSpec& spec : windows) {
    const Window window =
        XCreateSimpleWindow(display, RootWindow(display, spec.screen), 0, 0, 40, 40, 0, 0, 0);
    std::string name = "java-style";
    std::string className = spec.windowClass;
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
    XMapWindow(display, window);
    windows_.push_back(window);
  }
  connection_.start([display, protocols, takeFocus](const XEvent& event) {
    if (event.type == ClientMessage && event.xclient.message_type == protocols &&
        static_cast<Atom>(event.xclient.data.l[0]) == takeFocus) {
      XSetInputFocus(display, event.xclient.window, RevertToParent,
                     static_cast<Time>(event.xclient.data.l[1]));
    }
  });
}
