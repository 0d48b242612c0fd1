#include "x11_running_applications.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <deque>

namespace {

// A length, in 32-bit units, beyond what any property holds.
constexpr long kWholeProperty = 0x3fffffff;

int ignoreXError(Display*, XErrorEvent*) { return 0; }

// Xlib's handler must not return; the activator's promise is silence and
// status 0, and without a connection there is nothing left to activate.
int endOnLostConnection(Display*) { _exit(0); }

// Xlib writes a refusing server's reason to standard error by itself, which the
// activator must never do; silence it while the connection is being set up.
class StandardErrorSilenced {
 public:
  StandardErrorSilenced() : saved_(fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0)) {
    if (saved_ < 0) return;
    const int devNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (devNull < 0) return;
    dup2(devNull, STDERR_FILENO);
    close(devNull);
  }
  ~StandardErrorSilenced() {
    if (saved_ < 0) return;
    dup2(saved_, STDERR_FILENO);
    close(saved_);
  }
  StandardErrorSilenced(const StandardErrorSilenced&) = delete;
  StandardErrorSilenced& operator=(const StandardErrorSilenced&) = delete;

 private:
  int saved_;
};

// The 32-bit items of a window property of type `type`, or none when the
// window lacks it or holds it with another type or format.
std::optional<std::vector<unsigned long>> format32Property(Display* display, Window window,
                                                           Atom property, Atom type) {
  if (property == None) return std::nullopt;
  Atom actualType = None;
  int actualFormat = 0;
  unsigned long count = 0;
  unsigned long bytesAfter = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, window, property, 0, kWholeProperty, False, type, &actualType,
                         &actualFormat, &count, &bytesAfter, &data) != Success) {
    return std::nullopt;
  }
  std::optional<std::vector<unsigned long>> items;
  if (actualType == type && actualFormat == 32) {
    // Xlib hands 32-bit items over as longs, whatever the size of long.
    const auto* values = reinterpret_cast<const unsigned long*>(data);
    items.emplace(values, values + count);
  }
  if (data != nullptr) XFree(data);
  return items;
}

}  // namespace

X11RunningApplications::X11RunningApplications() {
  XSetErrorHandler(ignoreXError);
  XSetIOErrorHandler(endOnLostConnection);
  StandardErrorSilenced silenced;
  display_ = XOpenDisplay(nullptr);
}

X11RunningApplications::~X11RunningApplications() {
  // Closing waits until the server has taken every request sent before.
  if (display_ != nullptr) XCloseDisplay(display_);
}

std::vector<RunningApplication> X11RunningApplications::runningApplicationsWithBundleIdentifier(
    std::string_view bundleIdentifier) {
  std::vector<RunningApplication> applications;
  for (const Window window : topLevelWindows()) {
    if (windowClass(window) == bundleIdentifier) applications.push_back({window});
  }
  return applications;
}

std::optional<RunningApplication> X11RunningApplications::runningApplicationWithProcessIdentifier(
    pid_t pid) {
  for (const Window window : topLevelWindows()) {
    if (windowProcessIdentifier(window) == pid) return RunningApplication{window};
  }
  return std::nullopt;
}

bool X11RunningApplications::activateWithOptions(RunningApplication application,
                                                 ActivationOptions options) {
  if (display_ == nullptr) return false;
  const Window window = application.id;
  XWindowAttributes attributes;
  if (XGetWindowAttributes(display_, window, &attributes) == 0) return false;

  if (!windowManagerTakesActivation(attributes.root)) {
    XRaiseWindow(display_, window);
    XSetInputFocus(display_, window, RevertToParent, CurrentTime);
    XFlush(display_);
    return true;
  }

  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.display = display_;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display_, "_NET_ACTIVE_WINDOW", False);
  event.xclient.format = 32;
  // Source indication: 2 speaks for the user, which window managers honour even
  // when another application holds the focus; 1 is an ordinary application's request.
  event.xclient.data.l[0] = (options & NSApplicationActivateIgnoringOtherApps) != 0 ? 2 : 1;
  event.xclient.data.l[1] = CurrentTime;
  event.xclient.data.l[2] = None;
  const Status sent = XSendEvent(display_, attributes.root, False,
                                 SubstructureRedirectMask | SubstructureNotifyMask, &event);
  XFlush(display_);
  return sent != 0;
}

std::vector<X11RunningApplications::Window> X11RunningApplications::topLevelWindows() const {
  std::vector<Window> windows;
  if (display_ == nullptr) return windows;
  for (int screen = 0; screen < ScreenCount(display_); ++screen) {
    const Window root = RootWindow(display_, screen);
    std::optional<std::vector<Window>> onScreen;
    if (windowManagerRuns(root)) onScreen = publishedClientList(root);
    if (!onScreen) onScreen = mappedChildren(root);
    windows.insert(windows.end(), onScreen->begin(), onScreen->end());
  }
  return windows;
}

bool X11RunningApplications::windowManagerRuns(Window root) const {
  // A manager that has gone leaves its properties on the root; the window they
  // name is then destroyed, or its id reused by a window that does not name itself.
  const auto check = supportingWindowManagerCheck(root);
  return check && supportingWindowManagerCheck(*check) == check;
}

bool X11RunningApplications::windowManagerTakesActivation(Window root) const {
  if (!windowManagerRuns(root)) return false;
  const Atom activeWindow = XInternAtom(display_, "_NET_ACTIVE_WINDOW", True);
  const auto supported = format32Property(
      display_, root, XInternAtom(display_, "_NET_SUPPORTED", True), XA_ATOM);
  return activeWindow != None && supported &&
         std::find(supported->begin(), supported->end(), activeWindow) != supported->end();
}

std::optional<X11RunningApplications::Window>
X11RunningApplications::supportingWindowManagerCheck(Window window) const {
  const auto check = format32Property(
      display_, window, XInternAtom(display_, "_NET_SUPPORTING_WM_CHECK", True), XA_WINDOW);
  if (!check || check->empty() || check->front() == None) return std::nullopt;
  return check->front();
}

std::optional<std::vector<X11RunningApplications::Window>>
X11RunningApplications::publishedClientList(Window root) const {
  return format32Property(display_, root, XInternAtom(display_, "_NET_CLIENT_LIST", True),
                          XA_WINDOW);
}

std::vector<X11RunningApplications::Window> X11RunningApplications::mappedChildren(
    Window root) const {
  std::vector<Window> mapped;
  Window rootReturn = None;
  Window parent = None;
  Window* children = nullptr;
  unsigned int count = 0;
  if (XQueryTree(display_, root, &rootReturn, &parent, &children, &count) == 0) return mapped;
  for (unsigned int i = 0; i < count; ++i) {
    XWindowAttributes attributes;
    // A child that vanished since the query fails here and is left out.
    if (XGetWindowAttributes(display_, children[i], &attributes) != 0 &&
        attributes.map_state != IsUnmapped) {
      mapped.push_back(clientWindow(children[i]));
    }
  }
  if (children != nullptr) XFree(children);
  return mapped;
}

X11RunningApplications::Window X11RunningApplications::clientWindow(Window frame) const {
  if (carriesWindowManagerState(frame)) return frame;
  // Nearest first, so that a client window's own subwindows are never taken for it.
  std::deque<Window> pending{frame};
  while (!pending.empty()) {
    const Window parent = pending.front();
    pending.pop_front();
    Window rootReturn = None;
    Window parentReturn = None;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display_, parent, &rootReturn, &parentReturn, &children, &count) == 0) continue;
    const std::vector<Window> below(children, children + count);
    if (children != nullptr) XFree(children);
    for (const Window child : below) {
      if (carriesWindowManagerState(child)) return child;
    }
    pending.insert(pending.end(), below.begin(), below.end());
  }
  // Without a reparenting manager the top-level window is the client itself.
  return frame;
}

bool X11RunningApplications::carriesWindowManagerState(Window window) const {
  const Atom state = XInternAtom(display_, "WM_STATE", True);
  if (state == None) return false;
  Atom actualType = None;
  int actualFormat = 0;
  unsigned long count = 0;
  unsigned long bytesAfter = 0;
  unsigned char* data = nullptr;
  const bool carries = XGetWindowProperty(display_, window, state, 0, 0, False, AnyPropertyType,
                                          &actualType, &actualFormat, &count, &bytesAfter,
                                          &data) == Success &&
                       actualType != None;
  if (data != nullptr) XFree(data);
  return carries;
}

std::optional<std::string> X11RunningApplications::windowClass(Window window) const {
  XClassHint hint{};
  if (XGetClassHint(display_, window, &hint) == 0) return std::nullopt;
  std::optional<std::string> result;
  if (hint.res_class != nullptr) result = hint.res_class;
  if (hint.res_name != nullptr) XFree(hint.res_name);
  if (hint.res_class != nullptr) XFree(hint.res_class);
  return result;
}

std::optional<pid_t> X11RunningApplications::windowProcessIdentifier(Window window) const {
  const auto pid = format32Property(display_, window, XInternAtom(display_, "_NET_WM_PID", True),
                                    XA_CARDINAL);
  if (!pid || pid->empty()) return std::nullopt;
  return static_cast<pid_t>(pid->front());
}
