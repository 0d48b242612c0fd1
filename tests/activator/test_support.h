// Helpers for tests that run real processes: the built activator run as a
// child of the test process, and a private X server.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/run_process.h"
#include "support/temp_dir.h"

using zun::test::ProcessResult;
using zun::test::TempDir;

// Variables to set (a value) or remove (none) in a child's environment.
using EnvironmentChanges = std::map<std::string, std::optional<std::string>>;

// Runs the built activator as a direct child of this process with `arguments`,
// in this process's environment changed by `changes` and with HOME at `dir`.
// One that runs for longer than `timeout` is killed.
ProcessResult runActivator(const TempDir& dir, const std::vector<std::string>& arguments,
                           const EnvironmentChanges& changes,
                           std::chrono::milliseconds timeout = std::chrono::seconds(20));

// As runActivator without arguments, but started with SIGALRM blocked and
// ignored, as a caller may leave them for its children.
ProcessResult runActivatorWithAlarmBlockedAndIgnored(const TempDir& dir,
                                                     const EnvironmentChanges& changes,
                                                     std::chrono::milliseconds timeout);

// A thread whose body runs until it is told to stop: the body waits on the
// descriptor it is given, among its own, and returns once that is readable.
class StoppableThread {
 public:
  StoppableThread() = default;
  ~StoppableThread() { stop(); }
  StoppableThread(const StoppableThread&) = delete;
  StoppableThread& operator=(const StoppableThread&) = delete;

  // Runs `body` on a thread of its own; false when it could not be started.
  bool start(std::function<void(int stopFd)> body);
  // Tells the body to stop and waits until it has returned; nothing when it
  // never started.
  void stop();

 private:
  int stop_[2] = {-1, -1};
  std::thread thread_;
};

// A listening socket where X clients look first for the local display ":N"
// (Linux's abstract socket namespace), on a random number that no other
// listener holds, so parallel tests never meet. Connections wait in its queue
// until taken with `accept`.
class LocalDisplayListener {
 public:
  LocalDisplayListener();
  ~LocalDisplayListener();
  LocalDisplayListener(const LocalDisplayListener&) = delete;
  LocalDisplayListener& operator=(const LocalDisplayListener&) = delete;

  const std::string& display() const { return display_; }  // as ":N"; empty on failure

  // The next connection, or -1 when none arrives within `limit`.
  int accept(std::chrono::milliseconds limit) const;

  // The listening socket, for waiting on it together with others.
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
  std::string display_;
};

// A connection to the local display `display` (":N") made as X clients make
// it, or -1.
int connectToLocalDisplay(const std::string& display);

// An Xvfb server of our own on a free display number, which admits only clients
// that present its random cookie. Stopped when the object goes away, and also
// when the test process dies first.
class XvfbServer {
 public:
  // The Xvfb program on PATH, or none.
  static std::optional<std::filesystem::path> find();

  // Starts `program` with `screens` screens, writing its authority file to
  // `authorityFile`; waits until it accepts connections. `display()` is empty
  // when it failed to start.
  XvfbServer(const std::filesystem::path& program, const std::filesystem::path& authorityFile,
             int screens = 1);
  ~XvfbServer();
  XvfbServer(const XvfbServer&) = delete;
  XvfbServer& operator=(const XvfbServer&) = delete;

  const std::string& display() const { return display_; }  // as ":N"
  const std::string& cookie() const { return cookie_; }    // 16 raw bytes

 private:
  pid_t pid_ = -1;
  std::string display_;
  std::string cookie_;
};
