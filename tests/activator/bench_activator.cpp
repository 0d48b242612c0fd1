// Benchmark helper (not a test), run by scripts/bench-activator: the built
// activator's wall time on a display that answers each request `delay`
// late, with `windows` top-level windows, under a real window manager or none.
//
// usage: activator_bench none|openbox|icewm|fluxbox WINDOWS DELAY_MS [RUNS] [OPTION...]
//   --java-parent          the parent's window takes the focus as Java's toolkit's
//                          do, through WM_TAKE_FOCUS, with the input hint off
//   --dock-takes-no-focus  the Dock's window never takes the focus (input hint
//                          off, no WM_TAKE_FOCUS), as a panel's
//   --flood                another client rewrites the root's _NET_ACTIVE_WINDOW
//                          100 times a second while the activator runs
//   --kbit-per-second N    the link to the display carries N kbit/s each way
// on the local display named by DISPLAY (":N"), authorised by XAUTHORITY.
// The activator is the one built beside this program unless ACTIVATOR names another.
// Prints one line: the median wall time; the round trips, bytes read and
// replies of the last run; and whether every run left the activator's parent
// (this program) in front: its window active (under a manager) and focused.
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "delaying_proxy.h"
#include "desktop_probe.h"
#include "java_style_application.h"
#include "support/run_process.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
  const WindowManager* manager = nullptr;  // none: no window manager
  int windows = 0;
  std::chrono::milliseconds delay{0};
  int runs = 3;
  bool javaParent = false;
  bool dockTakesNoFocus = false;
  bool flood = false;
  std::uint64_t bitsPerSecond = 0;
};

struct Desktop {
  Display* display;
  Window root;

  Window createWindow(const char* windowClass, unsigned long pid, bool takesFocus = true) const {
    const Window window = XCreateSimpleWindow(display, root, 0, 0, 10, 10, 0, 0, 0);
    std::string name = "activator-bench";
    std::string className = windowClass;
    XClassHint hint{name.data(), className.data()};
    XSetClassHint(display, window, &hint);
    XChangeProperty(display, window, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(&pid), 1);
    if (!takesFocus) {
      XWMHints hints{};
      hints.flags = InputHint;
      hints.input = False;
      XSetWMHints(display, window, &hints);
    }
    XMapWindow(display, window);
    return window;
  }

  Window activeWindow() const {
    const auto active = property32(display, root, "_NET_ACTIVE_WINDOW");
    return active.empty() ? 0 : active.front();
  }

  // Whether the focus is on `window` or inside it, as on a toolkit's proxy.
  bool focusedIn(Window window) const {
    Window focus = 0;
    int revertTo = 0;
    XGetInputFocus(display, &focus, &revertTo);
    for (int depth = 0; focus > PointerRoot && depth < 8; ++depth) {
      if (focus == window) return true;
      Window rootOfTree = 0;
      Window parent = 0;
      Window* children = nullptr;
      unsigned count = 0;
      if (XQueryTree(display, focus, &rootOfTree, &parent, &children, &count) == 0) return false;
      if (children != nullptr) XFree(children);
      focus = parent;
    }
    return false;
  }
};

// Rewrites the root's _NET_ACTIVE_WINDOW with its own value (appending
// nothing) every 10 ms on a connection of its own, as a busy client might:
// each rewrite tells every listener that it changed.
class Flood {
 public:
  explicit Flood(const char* displayName) : display_(XOpenDisplay(displayName)) {
    if (display_ == nullptr) return;
    thread_.start([this](int stopFd) {
      const Window root = DefaultRootWindow(display_);
      const Atom activeWindow = XInternAtom(display_, "_NET_ACTIVE_WINDOW", False);
      pollfd stop{stopFd, POLLIN, 0};
      while (poll(&stop, 1, 10) == 0) {
        XChangeProperty(display_, root, activeWindow, XA_WINDOW, 32, PropModeAppend, nullptr, 0);
        XFlush(display_);
      }
    });
  }
  ~Flood() {
    thread_.stop();
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  Flood(const Flood&) = delete;
  Flood& operator=(const Flood&) = delete;

 private:
  Display* display_;
  StoppableThread thread_;
};

int usage() {
  std::fprintf(stderr,
               "usage: activator_bench none|openbox|icewm|fluxbox WINDOWS DELAY_MS [RUNS] "
               "[--java-parent] [--dock-takes-no-focus] [--flood] [--kbit-per-second N]\n");
  return 64;
}

std::optional<Options> parse(int argc, char** argv) {
  if (argc < 4) return std::nullopt;
  Options options;
  const std::string manager = argv[1];
  for (const WindowManager* known : {&openbox(), &icewm(), &fluxbox()}) {
    if (manager == known->name) options.manager = known;
  }
  if (manager != "none" && options.manager == nullptr) return std::nullopt;
  options.windows = std::atoi(argv[2]);
  options.delay = std::chrono::milliseconds(std::atoi(argv[3]));
  int at = 4;
  if (at < argc && argv[at][0] != '-') options.runs = std::atoi(argv[at++]);
  for (; at < argc; ++at) {
    const std::string option = argv[at];
    if (option == "--java-parent") {
      options.javaParent = true;
    } else if (option == "--dock-takes-no-focus") {
      options.dockTakesNoFocus = true;
    } else if (option == "--flood") {
      options.flood = true;
    } else if (option == "--kbit-per-second" && at + 1 < argc) {
      options.bitsPerSecond = 1000 * std::strtoull(argv[++at], nullptr, 10);
      if (options.bitsPerSecond == 0) return std::nullopt;
    } else {
      return std::nullopt;
    }
  }
  if (options.windows < 2 || options.runs < 1) return std::nullopt;
  return options;
}

std::string withThousands(std::uint64_t n) {
  const std::string digits = std::to_string(n);
  std::string grouped;
  for (std::size_t at = 0; at < digits.size(); ++at) {
    if (at > 0 && (digits.size() - at) % 3 == 0) grouped += ',';
    grouped += digits[at];
  }
  return grouped;
}

}  // namespace

int main(int argc, char** argv) {
  const auto parsed = parse(argc, argv);
  const char* displayName = std::getenv("DISPLAY");
  if (!parsed || displayName == nullptr) return usage();
  const Options& options = *parsed;
  const char* activator = std::getenv("ACTIVATOR") ? std::getenv("ACTIVATOR") : ACTIVATOR_PATH;

  Display* display = XOpenDisplay(displayName);
  if (display == nullptr) {
    std::fprintf(stderr, "activator_bench: cannot open display %s\n", displayName);
    return 1;
  }
  const Desktop desktop{display, DefaultRootWindow(display)};

  // The Dock and the parent's window at the bottom, the others above them.
  desktop.createWindow("com.apple.dock", 1, !options.dockTakesNoFocus);
  XSync(display, False);
  std::unique_ptr<JavaStyleApplication> javaParent;
  Window own = 0;
  if (options.javaParent) {
    javaParent = std::make_unique<JavaStyleApplication>(
        displayName, std::vector<JavaStyleApplication::WindowSpec>{{0, "com.example.app", getpid()}});
    if (!javaParent->connected()) {
      std::fprintf(stderr, "activator_bench: the Java-like parent cannot open the display\n");
      return 1;
    }
    own = javaParent->windows().front();
  } else {
    own = desktop.createWindow("com.example.app", static_cast<unsigned long>(getpid()));
  }
  XSync(display, False);
  Window other = 0;
  for (int i = 2; i < options.windows; ++i) {
    other = desktop.createWindow("com.example.other",
                                 static_cast<unsigned long>(getpid()) + 100000 + i);
  }
  XSync(display, False);

  // Started after the windows exist, which it then takes over all at once.
  std::unique_ptr<WindowManagerProcess> windowManager;
  const bool managed = options.manager != nullptr;
  if (managed) {
    const char* home = std::getenv("HOME");
    windowManager = std::make_unique<WindowManagerProcess>(
        *options.manager, home != nullptr ? home : "/tmp", EnvironmentChanges{});
    if (!waitFor(
            [&] {
              return managerStarted(display, desktop.root, *options.manager,
                                    static_cast<size_t>(options.windows));
            },
            std::chrono::seconds(120))) {
      std::fprintf(stderr, "activator_bench: %s did not manage the windows\n",
                   options.manager->name);
      return 1;
    }
  }

  std::vector<double> seconds;
  DelayingProxy* last = nullptr;
  std::unique_ptr<DelayingProxy> proxy;
  bool parentInFront = true;
  for (int run = 0; run < options.runs; ++run) {
    if (managed) {
      // A manager that has just taken over many windows can be busy for a while.
      requestActivation(display, desktop.root, other);
      if (!waitFor([&] { return desktop.activeWindow() == other; }, std::chrono::seconds(120))) {
        std::fprintf(stderr, "activator_bench: %s did not activate a window\n",
                     options.manager->name);
        return 1;
      }
    } else {
      XSetInputFocus(display, PointerRoot, RevertToPointerRoot, CurrentTime);
      XSync(display, False);
    }
    proxy = std::make_unique<DelayingProxy>(displayName, options.delay, options.bitsPerSecond);
    std::unique_ptr<Flood> flood;
    if (options.flood) flood = std::make_unique<Flood>(displayName);
    zun::test::ProcessOptions processOptions;
    processOptions.environment["DISPLAY"] = proxy->display();
    const auto started = Clock::now();
    const auto result = zun::test::runProcess(activator, {activator}, processOptions);
    if (result.status != 0 || !result.out.empty() || !result.err.empty()) {
      std::fprintf(stderr, "activator_bench: the activator ended with status %d, printing: %s%s\n",
                   result.status, result.out.c_str(), result.err.c_str());
    }
    seconds.push_back(std::chrono::duration<double>(Clock::now() - started).count());
    flood.reset();
    parentInFront = parentInFront && waitFor(
                                         [&] {
                                           return (!managed || desktop.activeWindow() == own) &&
                                                  desktop.focusedIn(own);
                                         },
                                         std::chrono::seconds(3));
    last = proxy.get();
  }
  std::sort(seconds.begin(), seconds.end());
  std::string variant;
  if (options.javaParent) variant += ", Java-like parent";
  if (options.dockTakesNoFocus) variant += ", Dock takes no focus";
  if (options.flood) variant += ", flood";
  if (options.bitsPerSecond != 0) {
    variant += ", " + withThousands(options.bitsPerSecond / 1000) + " kbit/s";
  }
  std::printf(
      "%-8s %5d windows, %3lld ms per reply%s: %6.3f s (median of %d), %3d round trips, %9s "
      "bytes read, %6s replies, parent in front: %s\n",
      managed ? options.manager->name : "none", options.windows,
      static_cast<long long>(options.delay.count()), variant.c_str(), seconds[seconds.size() / 2],
      options.runs, last->roundTrips(), withThousands(last->bytesRead()).c_str(),
      withThousands(static_cast<std::uint64_t>(last->replies())).c_str(),
      parentInFront ? "yes" : "no");

  XCloseDisplay(display);
  return 0;
}
