#include "x11_running_applications.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>

X11RunningApplications::X11RunningApplications() = default;

X11RunningApplications::~X11RunningApplications() {
  // The process ends right after; a request still unread by the server when
  // the connection closes may never take effect.
  if (requested_) connection_.sync();
}

X11Desktop& X11RunningApplications::desktop() {
  if (!desktop_) desktop_.emplace(connection_);
  return *desktop_;
}

std::vector<RunningApplication> X11RunningApplications::runningApplicationsWithBundleIdentifier(
    std::string_view bundleIdentifier) {
  std::vector<RunningApplication> applications;
  for (const DesktopScreen& screen : desktop().screens()) {
    for (const DesktopWindow& window : screen.windows) {
      if (window.windowClass == bundleIdentifier) applications.push_back({window.id});
    }
  }
  return applications;
}

std::optional<RunningApplication> X11RunningApplications::runningApplicationWithProcessIdentifier(
    pid_t pid) {
  // Activating an application brings its front window forward; restoring one
  // its user minimized is only for when nothing else is left.
  const auto stacks =
      desktop().stacked([pid](const DesktopWindow& window) { return window.pid == pid; });
  std::optional<RunningApplication> minimized;
  for (std::size_t s = 0; s < stacks.size(); ++s) {
    for (auto window = stacks[s].rbegin(); window != stacks[s].rend(); ++window) {
      const RunningApplication application{desktop().screens()[s].windows[window->index].id};
      if (!window->minimized) return application;
      if (!minimized) minimized = application;
    }
  }
  return minimized;
}

bool X11RunningApplications::activateWithOptions(RunningApplication application,
                                                 ActivationOptions options) {
  const auto window = static_cast<xcb_window_t>(application.id);
  const auto& screens = desktop().screens();
  const auto screen = std::find_if(screens.begin(), screens.end(),
                                   [window](const DesktopScreen& s) { return s.holds(window); });
  if (screen == screens.end() || !connection_.usable()) return false;

  awaitEarlierActivation();
  if (!connection_.usable()) return false;
  if (screen->managerTakesActivation) {
    // Watched from before the request, so that no change of the active window
    // can pass unseen.
    const xcb_window_t root = connection_.ewmh().screens[screen->number]->root;
    const uint32_t propertyChanges = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_change_window_attributes(connection_.get(), root, XCB_CW_EVENT_MASK, &propertyChanges);
    // Source indication: "other" speaks for the user, which window managers
    // honour even when another application holds the focus; "normal" is an
    // ordinary application's request.
    const auto source = (options & NSApplicationActivateIgnoringOtherApps) != 0
                            ? XCB_EWMH_CLIENT_SOURCE_TYPE_OTHER
                            : XCB_EWMH_CLIENT_SOURCE_TYPE_NORMAL;
    xcb_ewmh_request_change_active_window(&connection_.ewmh(), screen->number, window, source,
                                          XCB_CURRENT_TIME, XCB_WINDOW_NONE);
    // Read only when another activation follows.
    awaited_ =
        Requested{root, window, xcb_ewmh_get_active_window(&connection_.ewmh(), screen->number)};
  } else {
    const uint32_t above = XCB_STACK_MODE_ABOVE;
    xcb_configure_window(connection_.get(), window, XCB_CONFIG_WINDOW_STACK_MODE, &above);
    xcb_set_input_focus(connection_.get(), XCB_INPUT_FOCUS_PARENT, window, XCB_CURRENT_TIME);
  }
  // A window gone meanwhile makes the server answer with an error, which
  // nobody reads.
  xcb_flush(connection_.get());
  requested_ = true;
  return true;
}

void X11RunningApplications::awaitEarlierActivation() {
  if (!awaited_) return;
  const Requested awaited = *awaited_;
  awaited_.reset();
  xcb_connection_t* const c = connection_.get();
  xcb_ewmh_connection_t& ewmh = connection_.ewmh();
  const auto deadline = std::chrono::steady_clock::now() + kActivationTakesEffect;
  auto named = [&](xcb_get_property_cookie_t cookie) {
    xcb_window_t active = XCB_WINDOW_NONE;
    return xcb_ewmh_get_active_window_reply(&ewmh, cookie, &active, nullptr) != 0 &&
           active == awaited.window;
  };
  if (named(awaited.activeWindow)) return;

  // Each change of the root's active window is read again: the event says
  // only that it changed. A manager changes it a few times per activation at
  // most, whatever the number of windows.
  for (;;) {
    bool changed = false;
    while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
      if ((event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY) {
        const auto* notify = reinterpret_cast<const xcb_property_notify_event_t*>(event);
        changed =
            changed || (notify->window == awaited.root && notify->atom == ewmh._NET_ACTIVE_WINDOW);
      }
      std::free(event);
    }
    if (changed) {
      const auto cookie =
          xcb_get_property(c, false, awaited.root, ewmh._NET_ACTIVE_WINDOW, XCB_ATOM_WINDOW, 0, 1);
      if (named(cookie)) return;
      continue;
    }
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (xcb_connection_has_error(c) || left.count() <= 0) return;
    pollfd readable{xcb_get_file_descriptor(c), POLLIN, 0};
    if (poll(&readable, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) return;
  }
}
