/*
 * Runs a minimal window manager on a connection of its own. The constructor asks for substructure
 * redirect on the root and checks that the server granted it. Only then does it hand an event
 * handler to the connection's thread. The handler maps windows when asked, applies configure
 * requests as they come, and answers `_NET_ACTIVE_WINDOW` client messages by raising and focusing
 * the window and recording it on the root.
 */
#include "acting_manager.h"

#include <X11/Xatom.h>

ActingManager::ActingManager(const std::string& displayName, int screen)
    : connection_(displayName) {
  Display* const display = connection_.display();
  if (display == nullptr) return;
  const Window root = RootWindow(display, screen);
  const Atom activeWindow = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
  XSelectInput(display, root, SubstructureRedirectMask);
  // The sync makes the server process the selection first, so a redirect refused because another
  // client holds it shows up as a missing bit in the checks below.
  XSync(display, False);
  XWindowAttributes attributes;
  connected_ = XGetWindowAttributes(display, root, &attributes) != 0 &&
               (attributes.all_event_masks & SubstructureRedirectMask) != 0 &&
               (attributes.your_event_mask & SubstructureRedirectMask) != 0;
  if (!connected_) return;

  // The handler captures the display, root and atom by value, since the constructor's locals are
  // gone by the time events arrive.
  connection_.start([display, root, activeWindow](const XEvent& event) {
    if (event.type == MapRequest) {
      XMapWindow(display, event.xmaprequest.window);
    } else if (event.type == ConfigureRequest) {
      const XConfigureRequestEvent& request = event.xconfigurerequest;
      XWindowChanges changes{
          request.x,     request.y,     request.width, request.height, request.border_width,
          request.above, request.detail};
      // The request's value_mask tells XConfigureWindow which copied fields to apply, so any field
      // the client did not ask to change is ignored.
      XConfigureWindow(display, request.window, static_cast<unsigned>(request.value_mask),
                       &changes);
    } else if (event.type == ClientMessage && event.xclient.message_type == activeWindow &&
               event.xclient.window != root) {
      const Window window = event.xclient.window;
      XRaiseWindow(display, window);
      XSetInputFocus(display, window, RevertToPointerRoot, CurrentTime);
      const unsigned long value = window;
      XChangeProperty(display, root, activeWindow, XA_WINDOW, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(&value), 1);
    }
  });
}
