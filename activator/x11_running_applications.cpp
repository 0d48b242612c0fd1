#include "x11_running_applications.h"

#include <poll.h>
#include <xcb/xcbext.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <thread>

X11RunningApplications::X11RunningApplications() {
  // Its events come with the answers of the desktop's reading.
  if (connection_.usable()) {
    time_.nudge(connection_.ewmh().screens[0]->root);
    xcb_flush(connection_.get());
  }
}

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

const DesktopScreen* X11RunningApplications::screenHolding(xcb_window_t window) {
  const auto& screens = desktop().screens();
  const auto screen = std::find_if(screens.begin(), screens.end(),
                                   [window](const DesktopScreen& s) { return s.holds(window); });
  return screen == screens.end() ? nullptr : &*screen;
}

bool X11RunningApplications::activateWithOptions(RunningApplication application,
                                                 ActivationOptions options) {
  const auto window = static_cast<xcb_window_t>(application.id);
  const DesktopScreen* const screen = screenHolding(window);
  if (screen == nullptr || !connection_.usable()) return false;
  xcb_connection_t* const c = connection_.get();
  const xcb_window_t root = connection_.ewmh().screens[screen->number]->root;

  // Asked before the wait, so that the answers come with it.
  const InputModelRequest model = requestInputModel(connection_, window);
  awaitEarlierActivation();
  if (!connection_.usable()) return false;

  if (screen->managerTakesActivation) {
    const auto time = stampFor(root);
    if (!time) return false;
    // Watched from before the request, so that the focus cannot enter the
    // window unseen.
    const uint32_t focusChanges = XCB_EVENT_MASK_FOCUS_CHANGE;
    xcb_change_window_attributes(c, window, XCB_CW_EVENT_MASK, &focusChanges);
    // The manager handles the nudge before the request.
    time_.nudge(root);
    // Source indication: "other" speaks for the user, which window managers
    // honour even when another application holds the focus; "normal" is an
    // ordinary application's request.
    const auto source = (options & NSApplicationActivateIgnoringOtherApps) != 0
                            ? XCB_EWMH_CLIENT_SOURCE_TYPE_OTHER
                            : XCB_EWMH_CLIENT_SOURCE_TYPE_NORMAL;
    xcb_ewmh_request_change_active_window(&connection_.ewmh(), screen->number, window, source,
                                          *time, XCB_WINDOW_NONE);
    awaited_ = Requested{root, window, model,
                         xcb_ewmh_get_active_window(&connection_.ewmh(), screen->number)};
    watch_ = Watch{root, window};
  } else {
    // One round trip, which brings a time along.
    time_.nudge(root);
    const InputModel takes = inputModelFrom(connection_, model);
    takeEvents();
    const auto time = stampFor(root);
    if (!time) return false;
    raiseAndFocus(connection_, window, takes, *time);
    if (answersTakeFocus(takes)) takeFocusTime_ = *time;
  }
  // A window gone meanwhile makes the server answer with an error, which
  // nobody reads.
  xcb_flush(c);
  requested_ = true;
  return true;
}

void X11RunningApplications::awaitEarlierActivation() {
  if (!awaited_) return;
  const Requested awaited = *awaited_;
  awaited_.reset();
  const auto deadline = Clock::now() + kActivationTakesEffect;
  const InputModel model = inputModelFrom(connection_, awaited.model);
  if (!takesFocus(model)) {
    xcb_discard_reply(connection_.get(), awaited.activeWindow.sequence);
    return;
  }

  // One read of the root's active window at a time, however often it
  // changes: the event says only that it changed.
  std::optional<unsigned> reading = awaited.activeWindow.sequence;
  for (;;) {
    takeEvents();
    std::optional<bool> named;
    if (reading) {
      named = activeWindowNamesAwaited(*reading);
      if (named) reading.reset();
      // Looking for the answer may have brought events along.
      takeEvents(false);
    }
    if (named.value_or(false) || watch_.focusEntered) break;
    if (!reading && watch_.activeWindowChanged) {
      watch_.activeWindowChanged = false;
      reading = xcb_get_property(connection_.get(), false, awaited.root,
                                 connection_.ewmh()._NET_ACTIVE_WINDOW, XCB_ATOM_WINDOW, 0, 1)
                    .sequence;
    }
    if (!awaitMore(deadline)) break;
  }
  if (reading) xcb_discard_reply(connection_.get(), *reading);
  watch_ = Watch{};
  // The manager stamps what it hands on with the time of the nudge at the
  // latest, whose events came before anything that ended the wait.
  if (answersTakeFocus(model)) takeFocusTime_ = time_.lastNudge();
}

std::optional<bool> X11RunningApplications::activeWindowNamesAwaited(unsigned sequence) {
  void* reply = nullptr;
  xcb_generic_error_t* error = nullptr;
  if (xcb_poll_for_reply(connection_.get(), sequence, &reply, &error) == 0) return std::nullopt;
  std::free(error);
  const XcbReply<xcb_get_property_reply_t> property(static_cast<xcb_get_property_reply_t*>(reply));
  return property && property->type == XCB_ATOM_WINDOW && property->format == 32 &&
         xcb_get_property_value_length(property.get()) == 4 &&
         *static_cast<const xcb_window_t*>(xcb_get_property_value(property.get())) == watch_.window;
}

std::optional<xcb_timestamp_t> X11RunningApplications::stampFor(xcb_window_t root) {
  const auto deadline = Clock::now() + kActivationTakesEffect;
  for (;;) {
    takeEvents();
    if (!time_.nudgeUnderway()) {
      const auto latest = time_.latest();
      if (latest && (!takeFocusTime_ || ServerTime::later(*latest, *takeFocusTime_))) return latest;
      // The server's clock counts milliseconds; a round trip may take less.
      if (latest) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      time_.nudge(root);
    }
    if (!awaitMore(deadline)) return std::nullopt;
  }
}

void X11RunningApplications::takeEvents(bool readMore) {
  xcb_connection_t* const c = connection_.get();
  const xcb_atom_t activeWindow = connection_.ewmh()._NET_ACTIVE_WINDOW;
  auto next = [c, readMore] {
    return readMore ? xcb_poll_for_event(c) : xcb_poll_for_queued_event(c);
  };
  while (xcb_generic_event_t* event = next()) {
    time_.observe(*event);
    const auto type = event->response_type & 0x7f;
    if (type == XCB_PROPERTY_NOTIFY) {
      const auto* notify = reinterpret_cast<const xcb_property_notify_event_t*>(event);
      if (notify->window == watch_.root && notify->atom == activeWindow) {
        watch_.activeWindowChanged = true;
      }
    } else if (type == XCB_FOCUS_IN) {
      // The focus moved to the window or into it, not only the pointer's
      // stand-in; and not as a keyboard grab begins or ends.
      const auto* focus = reinterpret_cast<const xcb_focus_in_event_t*>(event);
      if (focus->event == watch_.window && focus->detail <= XCB_NOTIFY_DETAIL_NONLINEAR_VIRTUAL &&
          (focus->mode == XCB_NOTIFY_MODE_NORMAL || focus->mode == XCB_NOTIFY_MODE_WHILE_GRABBED)) {
        watch_.focusEntered = true;
      }
    }
    std::free(event);
  }
}

bool X11RunningApplications::awaitMore(Clock::time_point deadline) {
  xcb_connection_t* const c = connection_.get();
  xcb_flush(c);
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
  if (xcb_connection_has_error(c) || left.count() <= 0) return false;
  pollfd readable{xcb_get_file_descriptor(c), POLLIN, 0};
  return poll(&readable, 1, static_cast<int>(left.count())) >= 0 || errno == EINTR;
}
