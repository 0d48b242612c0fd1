/*
 * Reads an X desktop through a caller's Xlib connection: property items, the active window, the
 * input focus, window trees and whether a manager has finished starting. It also sends EWMH
 * activation requests. It describes three window managers and starts one as a child process whose
 * helper programs are replaced by silent scripts, stopping it on destruction. managerStarted
 * combines property32, activeWindow, inputFocus and windowTree to judge a manager's start-up.
 */
#include "desktop_probe.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <thread>

#include "support/run_process.h"

std::vector<unsigned long> property32(Display* display, Window window, const char* name) {
  Atom type = 0;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  std::vector<unsigned long> items;
  // Asks for up to 1 << 16 units of 32 bits, so a longer property comes back cut short. A property
  // whose format is not 32 gives an empty vector.
  if (XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, 1 << 16, False,
                         AnyPropertyType, &type, &format, &count, &after, &data) == Success &&
      format == 32) {
    // Xlib hands 32-bit items over as longs, whatever the size of long.
    const auto* values = reinterpret_cast<const unsigned long*>(data);
    items.assign(values, values + count);
  }
  // The buffer is freed whether or not its items were used.
  if (data != nullptr) XFree(data);
  return items;
}

Window activeWindow(Display* display, Window root) {
  const auto active = property32(display, root, "_NET_ACTIVE_WINDOW");
  return active.empty() ? 0 : active.front();
}

Window inputFocus(Display* display) {
  Window focus = 0;
  int revertTo = 0;
  XGetInputFocus(display, &focus, &revertTo);
  return focus;
}

bool managerRuns(Display* display, Window root) {
  const auto check = property32(display, root, "_NET_SUPPORTING_WM_CHECK");
  // The named window must carry the same property naming itself. A stale root property left by a
  // manager that has gone fails this check.
  return !check.empty() && property32(display, check.front(), "_NET_SUPPORTING_WM_CHECK") == check;
}

std::optional<WindowTree> windowTree(Display* display, Window window) {
  Window root = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  // XQueryTree returns 0 when it fails, as it does for a window that no longer exists.
  if (XQueryTree(display, window, &root, &parent, &children, &count) == 0) return std::nullopt;
  WindowTree tree{parent, {children, children + count}};
  if (children != nullptr) XFree(children);
  return tree;
}

void requestActivation(Display* display, Window root, Window window, Time time) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = 2;
  event.xclient.data.l[1] = static_cast<long>(time);
  // Sent to the root with the redirect and notify masks so that the manager receives it. XSync
  // makes sure it has reached the server before the function returns.
  XSendEvent(display, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
  XSync(display, False);
}

bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    // The condition is checked before the deadline, so a condition that already holds gives true
    // even with a zero limit.
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// Counts as installed when `program` exists and is executable at that path.
bool WindowManager::installed() const { return access(program, X_OK) == 0; }

const WindowManager& openbox() {
  static const WindowManager manager{
      "openbox", "/usr/bin/openbox", {"openbox", "--sm-disable"}, "openbox", {}};
  return manager;
}

const WindowManager& icewm() {
  static const WindowManager manager{"icewm", "/usr/bin/icewm", {"icewm"}, "icewm", {}};
  return manager;
}

const WindowManager& fluxbox() {
  static const WindowManager manager{
      "fluxbox", "/usr/bin/fluxbox", {"fluxbox"}, "fluxbox", {"fbsetbg"}, true};
  return manager;
}

bool managerStarted(Display* display, Window root, const WindowManager& manager,
                    std::size_t windows) {
  if (!managerRuns(display, root) ||
      property32(display, root, "_NET_CLIENT_LIST").size() != windows) {
    return false;
  }
  if (!manager.focusesAWindowAtStart) return true;
  // A Java-style window hands the focus on to a window of its own inside it.
  const Window active = activeWindow(display, root);
  // Walks up from the focused window toward the active one. It stops at None (0), at PointerRoot,
  // or at the root, none of which is a focus inside a managed window.
  for (Window focus = inputFocus(display); active != 0 && focus > PointerRoot && focus != root;) {
    if (focus == active) return true;
    const auto tree = windowTree(display, focus);
    // A window that vanishes during the walk counts as not yet started.
    if (!tree) return false;
    focus = tree->parent;
  }
  return false;
}

WindowManagerProcess::WindowManagerProcess(const WindowManager& manager,
                                           const std::filesystem::path& home,
                                           EnvironmentChanges environment) {
  const auto quiet = home / "quietened";
  std::filesystem::create_directories(quiet);
  // Each quietened program becomes a script that exits at once, found first because its directory
  // leads PATH.
  for (const std::string& program : manager.quietened) {
    std::ofstream(quiet / program) << "#!/bin/sh\nexit 0\n";
    std::filesystem::permissions(quiet / program, std::filesystem::perms::owner_all);
  }
  const char* path = std::getenv("PATH");
  // Without a PATH, the quietened directory is put ahead of /usr/bin and /bin.
  environment["PATH"] = quiet.string() + ":" + (path != nullptr ? path : "/usr/bin:/bin");
  environment["HOME"] = home.string();
  zun::test::ProcessOptions options;
  options.environment = std::move(environment);
  // The manager's output and errors go to /dev/null. The parent's descriptor is closed once the
  // process has started.
  const int devNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
  pid_ = zun::test::startProcess(manager.program, manager.arguments, options, devNull, devNull).pid;
  close(devNull);
}

WindowManagerProcess::~WindowManagerProcess() {
  // The manager is asked to stop with SIGTERM, then awaited for up to 5 seconds.
  kill(pid_, SIGTERM);
  zun::test::awaitProcess(pid_, open("/dev/null", O_RDONLY | O_CLOEXEC), -1,
                          std::chrono::seconds(5));
}
