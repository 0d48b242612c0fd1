#include "x11_running_applications.h"

#include <algorithm>
#include <cstdint>

X11RunningApplications::X11RunningApplications() = default;

X11RunningApplications::~X11RunningApplications() {
  // The process ends right after; a request still unread by the server when
  // the connection closes may never take effect.
  if (requested_) connection_.sync();
}

const std::vector<DesktopScreen>& X11RunningApplications::desktop() {
  if (!desktop_) desktop_ = readDesktop(connection_);
  return *desktop_;
}

std::vector<RunningApplication> X11RunningApplications::runningApplicationsWithBundleIdentifier(
    std::string_view bundleIdentifier) {
  std::vector<RunningApplication> applications;
  for (const DesktopScreen& screen : desktop()) {
    for (const DesktopWindow& window : screen.listed) {
      if (window.windowClass == bundleIdentifier) applications.push_back({window.id});
    }
  }
  return applications;
}

std::optional<RunningApplication> X11RunningApplications::runningApplicationWithProcessIdentifier(
    pid_t pid) {
  // Activating an application brings its front window forward; restoring one
  // its user minimized is only for when nothing else is left.
  std::optional<RunningApplication> minimized;
  for (const DesktopScreen& screen : desktop()) {
    for (auto window = screen.stacked.rbegin(); window != screen.stacked.rend(); ++window) {
      if (window->pid != pid) continue;
      if (!window->minimized) return RunningApplication{window->id};
      if (!minimized) minimized = RunningApplication{window->id};
    }
  }
  return minimized;
}

bool X11RunningApplications::activateWithOptions(RunningApplication application,
                                                 ActivationOptions options) {
  const auto window = static_cast<xcb_window_t>(application.id);
  const auto& screens = desktop();
  auto holds = [window](const std::vector<DesktopWindow>& windows) {
    return std::any_of(windows.begin(), windows.end(),
                       [window](const DesktopWindow& w) { return w.id == window; });
  };
  // A manager's two lists may disagree for a moment; either one places the window.
  const auto screen = std::find_if(screens.begin(), screens.end(), [&holds](const auto& screen) {
    return holds(screen.listed) || holds(screen.stacked);
  });
  if (screen == screens.end() || !connection_.usable()) return false;

  if (screen->managerTakesActivation) {
    // Source indication: "other" speaks for the user, which window managers
    // honour even when another application holds the focus; "normal" is an
    // ordinary application's request.
    const auto source = (options & NSApplicationActivateIgnoringOtherApps) != 0
                            ? XCB_EWMH_CLIENT_SOURCE_TYPE_OTHER
                            : XCB_EWMH_CLIENT_SOURCE_TYPE_NORMAL;
    xcb_ewmh_request_change_active_window(&connection_.ewmh(), screen->number, window, source,
                                          XCB_CURRENT_TIME, XCB_WINDOW_NONE);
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
