// A private Xvfb display on which this test process plays the window manager
// (or the one that has gone) and the activator's parent application, and runs
// the built activator.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "test_support.h"

// After gtest: Xlib defines macros (None, Bool) that gtest's own names collide with.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

// What the test makes of a screen's EWMH window-manager properties.
enum class Manager {
  none,                      // no properties at all
  running,                   // live check window, _NET_ACTIVE_WINDOW supported
  runningWithoutActivation,  // live check window, _NET_ACTIVE_WINDOW not listed
  gone,                      // the check window has been destroyed
  checkWindowReused,         // the named window does not name itself
};

class ActivatorOnX11 : public testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  Atom atom(const char* name);
  void setProperty32(Window window, const char* property, Atom type,
                     const std::vector<unsigned long>& values);

  // Redirecting a window's structure requests is what a window manager does:
  // activation requests sent to a root, and raise requests for its children,
  // then reach this process instead of taking effect.
  void redirectStructureOf(Window window);

  void publishManager(Manager manager, Window root);

  struct WindowSpec {
    const char* windowClass = nullptr;  // none: no WM_CLASS
    std::optional<pid_t> pid{};
    bool mapped = true;
    bool managed = false;  // carries WM_STATE, as a manager sets on its clients
  };
  Window createWindow(Window parent, const WindowSpec& spec);
  Window createWindow(const char* windowClass, std::optional<pid_t> pid, bool mapped = true);

  // The root's _NET_CLIENT_LIST, or its _NET_CLIENT_LIST_STACKING (bottom to top).
  void publishClientList(const std::vector<Window>& windows,
                         const char* property = "_NET_CLIENT_LIST");

  // Runs the activator on `display` (default: the server's), with the server's
  // authority file or, for none, one that does not exist.
  ProcessResult runActivator(const std::vector<std::string>& arguments,
                             std::optional<std::filesystem::path> authority,
                             std::optional<std::string> display = std::nullopt);

  struct Outcome {
    std::vector<Window> activated;  // _NET_ACTIVE_WINDOW requests that reached the manager
    std::vector<Window> raised;     // raise requests redirected to the manager
    Window focus = 0;
  };
  // The root's children, bottom to top.
  std::vector<Window> rootChildren();
  void resetFocus();
  // What reached the window manager until now, and where the focus is.
  Outcome outcome();
  // Compares what reached the manager since the last look, and the focus,
  // with `expected`.
  void expectOutcome(const Outcome& expected);
  static void expectSilentSuccess(const ProcessResult& result);

  int screens_ = 1;
  TempDir dir_;
  std::filesystem::path authority_;
  std::unique_ptr<XvfbServer> server_;
  Display* display_ = nullptr;
  Window root_ = 0;
  Atom netActiveWindow_ = 0;
};
