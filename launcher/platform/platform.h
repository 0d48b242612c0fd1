#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zun::platform {

// What a test cannot reach on a real run, in one place. The launcher's class
// operations and plain functions have fixed signatures, so they read these
// through current() rather than through a parameter. The program never
// changes them; tests swap them with ScopedPlatform.
struct Platform {
  // Location of the main bundle; none means the executable's own location.
  std::optional<std::string> mainBundlePath;
  // Prefix put in front of the fixed system locations ("/Library/...").
  std::string systemRoot;
  // The process's arguments (NSProcessInfo arguments); none means the real
  // ones, read from /proc/self/cmdline.
  std::optional<std::vector<std::string>> processArguments;
  // sysctlbyname("sysctl.proc_translated"): returns 0 and sets value on
  // success, else an errno. Empty means the real query (ENOENT on Linux).
  std::function<int(int& value)> translatedQuery;
  // Whether the desktop has a Dock. Linux has none, and its Java runtimes
  // refuse the Dock options.
  bool hasDock = false;
  // CFUserNotificationDisplayNotice; empty means the real notice on stderr.
  std::function<void(const std::optional<std::string>& header, const std::string& text)> notice;
  // NSLog; empty means the real system log line on stderr.
  std::function<void(const std::string& message)> systemLog;
  // Called by replaceFile once the new bytes are in the temporary file,
  // just before it checks that the file is still the one read and renames:
  // the moment another program's write or a kill would fall into, which no
  // test reaches otherwise. Empty on a real run.
  std::function<void(const std::string& path)> beforeReplacing;
};

const Platform& current();

// Installs a platform for the lifetime of the object (tests only).
class ScopedPlatform {
 public:
  explicit ScopedPlatform(Platform platform);
  ~ScopedPlatform();
  ScopedPlatform(const ScopedPlatform&) = delete;
  ScopedPlatform& operator=(const ScopedPlatform&) = delete;

 private:
  const Platform* previous_;
  Platform platform_;
};

// The fixed system location path, under Platform::systemRoot.
std::string systemLocation(const std::string& absolutePath);
// The process's arguments (see Platform::processArguments).
std::vector<std::string> processArguments();
// The process's environment as (name, value) pairs, in environ's order.
std::vector<std::pair<std::string, std::string>> environment();

}  // namespace zun::platform
