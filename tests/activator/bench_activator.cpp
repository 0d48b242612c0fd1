// Benchmark helper (not a test), run by scripts/bench-activator: the built
// activator's wall time on a display that answers each request `delay`
// late, with `windows` top-level windows, under a real window manager or none.
//
// usage: activator_bench none|openbox|icewm|fluxbox WINDOWS DELAY_MS [RUNS]
// on the local display named by DISPLAY (":N"), authorised by XAUTHORITY.
// The activator is the one built beside this program unless ACTIVATOR names another.
// Prints one line: the median wall time, the round trips of the last run and
// whether the activator's parent (this program) ended up active.
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "delaying_proxy.h"
#include "desktop_probe.h"
#include "support/run_process.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Desktop {
  Display* display;
  Window root;

  Window createWindow(const char* windowClass, unsigned long pid) const {
    const Window window = XCreateSimpleWindow(display, root, 0, 0, 10, 10, 0, 0, 0);
    std::string name = "activator-bench";
    std::string className = windowClass;
    XClassHint hint{name.data(), className.data()};
    XSetClassHint(display, window, &hint);
    XChangeProperty(display, window, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(&pid), 1);
    XMapWindow(display, window);
    return window;
  }

  // The manager's active window, else the focus.
  Window active(bool managed) const {
    if (!managed) {
      Window focus = 0;
      int revertTo = 0;
      XGetInputFocus(display, &focus, &revertTo);
      return focus;
    }
    const auto active = property32(display, root, "_NET_ACTIVE_WINDOW");
    return active.empty() ? 0 : active.front();
  }
};

int usage() {
  std::fprintf(stderr,
               "usage: activator_bench none|openbox|icewm|fluxbox WINDOWS DELAY_MS [RUNS]\n");
  return 64;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4 || argc > 5) return usage();
  const std::string manager = argv[1];
  const int windows = std::atoi(argv[2]);
  const std::chrono::milliseconds delay(std::atoi(argv[3]));
  const int runs = argc == 5 ? std::atoi(argv[4]) : 3;
  const char* displayName = std::getenv("DISPLAY");
  const WindowManager* windowManagerKind = nullptr;
  for (const WindowManager* known : {&openbox(), &icewm(), &fluxbox()}) {
    if (manager == known->name) windowManagerKind = known;
  }
  if ((manager != "none" && windowManagerKind == nullptr) || windows < 2 || runs < 1 ||
      displayName == nullptr) {
    return usage();
  }
  const char* activator = std::getenv("ACTIVATOR") ? std::getenv("ACTIVATOR") : ACTIVATOR_PATH;

  Display* display = XOpenDisplay(displayName);
  if (display == nullptr) {
    std::fprintf(stderr, "activator_bench: cannot open display %s\n", displayName);
    return 1;
  }
  const Desktop desktop{display, DefaultRootWindow(display)};

  // The Dock and the parent's window at the bottom, the others above them.
  desktop.createWindow("com.apple.dock", 1);
  const Window own = desktop.createWindow("com.example.app", static_cast<unsigned long>(getpid()));
  Window other = 0;
  for (int i = 2; i < windows; ++i) {
    other = desktop.createWindow("com.example.other",
                                 static_cast<unsigned long>(getpid()) + 100000 + i);
  }
  XSync(display, False);

  // Started after the windows exist, which it then takes over all at once.
  std::unique_ptr<WindowManagerProcess> windowManager;
  const bool managed = windowManagerKind != nullptr;
  if (managed) {
    const char* home = std::getenv("HOME");
    windowManager = std::make_unique<WindowManagerProcess>(
        *windowManagerKind, home != nullptr ? home : "/tmp", EnvironmentChanges{});
    if (!waitFor(
            [&] {
              return property32(display, desktop.root, "_NET_CLIENT_LIST").size() ==
                     static_cast<size_t>(windows);
            },
            std::chrono::seconds(120))) {
      std::fprintf(stderr, "activator_bench: %s did not manage the windows\n", manager.c_str());
      return 1;
    }
  }

  std::vector<double> seconds;
  int roundTrips = 0;
  bool parentActive = true;
  for (int run = 0; run < runs; ++run) {
    if (managed) {
      // A manager that has just taken over many windows can be busy for a while.
      requestActivation(display, desktop.root, other);
      if (!waitFor([&] { return desktop.active(true) == other; }, std::chrono::seconds(120))) {
        std::fprintf(stderr, "activator_bench: %s did not activate a window\n", manager.c_str());
        return 1;
      }
    } else {
      XSetInputFocus(display, PointerRoot, RevertToPointerRoot, CurrentTime);
      XSync(display, False);
    }
    DelayingProxy proxy(displayName, delay);
    zun::test::ProcessOptions options;
    options.environment["DISPLAY"] = proxy.display();
    const auto started = Clock::now();
    zun::test::runProcess(activator, {activator}, options);
    seconds.push_back(std::chrono::duration<double>(Clock::now() - started).count());
    roundTrips = proxy.roundTrips();
    parentActive = parentActive &&
                   waitFor([&] { return desktop.active(managed) == own; }, std::chrono::seconds(3));
  }
  std::sort(seconds.begin(), seconds.end());
  std::printf(
      "%-8s %5d windows, %3lld ms per reply: %6.3f s (median of %d), %4d round trips, parent's "
      "window active: %s\n",
      manager.c_str(), windows, static_cast<long long>(delay.count()), seconds[seconds.size() / 2],
      runs, roundTrips, parentActive ? "yes" : "no");

  XCloseDisplay(display);
  return 0;
}
