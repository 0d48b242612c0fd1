// Helpers for tests that run real processes: a scoped temporary directory, the
// built activator run as a child of the test process, and a private X server.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

// A fresh directory, removed with everything in it at the end of the scope.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

struct ProcessResult {
  int exitStatus = -1;  // -1 when the process did not exit normally
  std::string standardOutput;
  std::string standardError;
};

// Variables to set (a value) or remove (none) in a child's environment.
using EnvironmentChanges = std::map<std::string, std::optional<std::string>>;

// Runs the built activator as a direct child of this process with `arguments`,
// in this process's environment changed by `changes` and with HOME at `dir`.
// Its output streams go to files in `dir`. One that runs for more than 20
// seconds is killed and reported as not having exited normally.
ProcessResult runActivator(const TempDir& dir, const std::vector<std::string>& arguments,
                           const EnvironmentChanges& changes);

// An Xvfb server of our own on a free display number, which admits only clients
// that present its random cookie. Stopped when the object goes away, and also
// when the test process dies first.
class XvfbServer {
 public:
  // The Xvfb program on PATH, or none.
  static std::optional<std::filesystem::path> find();

  // Starts `program`, writing its authority file to `authorityFile`; waits until
  // it accepts connections. `display()` is empty when it failed to start.
  XvfbServer(const std::filesystem::path& program, const std::filesystem::path& authorityFile);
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
