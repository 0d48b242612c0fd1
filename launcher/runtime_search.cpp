#include <unistd.h>

#include <cstdlib>

#include "launcher.h"
#include "log.h"
#include "platform/files.h"
#include "platform/platform.h"

namespace zun {
namespace {

constexpr const char* kFindJavaBundle = "-[Launcher findJavaBundle:]";

constexpr const char* kPlainRuntimeLaunchVersion = "1.7.0";
constexpr const char* kTestDirectoryName = "_kvn_testdir";

const platform::PlistValue* lookUp(const platform::PlistValue::Dictionary& dictionary,
                                   std::string_view key) {
  auto found = dictionary.find(key);
  return found == dictionary.end() ? nullptr : &found->second;
}

// A configuration text read only where it is used: a value of another kind
// raises then, as the platform does when a text operation meets it.
std::optional<std::string> textOrNone(const platform::PlistValue* value) {
  if (!value) return std::nullopt;
  return value->asText();
}

std::optional<std::string> environmentValue(const std::string& name) {
  for (const auto& [variable, value] : platform::environment())
    if (variable == name) return value;
  return std::nullopt;
}

// A relative path made absolute against the current directory, lexically:
// links are kept as written, and an absolute path is returned unchanged. None
// for a relative path without a current directory to name (removed, or out of
// reach).
std::optional<std::string> absolutePath(const std::string& path) {
  if (!path.empty() && path.front() == '/') return path;
  std::optional<std::string> base = platform::currentDirectory();
  if (!base) return std::nullopt;
  return platform::appendPathComponent(*base, path);
}

constexpr const char* kRelativePathNotLookedAt =
    "%s [Line %d] relative path %@ not looked at: the working directory cannot be named";

// The description of a file address: "file://" and the percent-encoded path,
// with a final "/" for a directory.
std::string fileAddress(const std::string& absolute) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string address = "file://";
  for (unsigned char c : absolute) {
    bool plain =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
        std::string_view("/-._~!$&'()*+,;=:@").find(static_cast<char>(c)) != std::string_view::npos;
    if (plain) {
      address += static_cast<char>(c);
    } else {
      address += '%';
      address += kHex[c >> 4];
      address += kHex[c & 0xF];
    }
  }
  if (platform::isDirectory(absolute) && address.back() != '/') address += '/';
  return address;
}

// The own runtime could not be expanded: tell the user whether its folder is
// writable at all, and end the launch.
[[noreturn]] void endAfterFailedExpansion(const std::string& runtimeHome) {
  const std::string testDirectory = platform::appendPathComponent(runtimeHome, kTestDirectoryName);
  if (!platform::fileExists(testDirectory) && platform::createDirectory(testDirectory)) {
    if (rmdir(testDirectory.c_str()) != 0)
      _DLog("%s [Line %d] could not remove _kvn_testdir", kFindJavaBundle, __LINE__);
    Launcher::displayError("tirsel.InternalError", std::string("could not run unpack200"));
  } else {
    Launcher::displayError("NonWritablePackDir");
  }
  std::exit(1);
}

}  // namespace

std::optional<std::string> Launcher::findJavaBundle(bool /*flag*/) {
  launchJavaVersion = nullptr;
  javaBundle.reset();
  pluginUsed = false;
  javaBundlePath.reset();

  const platform::Bundle mainBundle = platform::Bundle::main();
  const std::string& applicationPath = mainBundle.bundlePath();
  const platform::PlistValue::Dictionary& info = mainBundle.infoDictionary();
  const platform::PlistValue* minVersion = lookUp(info, "kvn.minVersion");
  const platform::PlistValue* maxVersion = lookUp(info, "kvn.maxVersion");
  const platform::PlistValue* vmIdPrefix = lookUp(info, "kvn.vmIdPrefix");
  const bool allowBeta = platform::boolValue(lookUp(info, "kvn.allowBeta"));

  // The own runtime inside the application.
  for (const char* location : {"Contents/Resources/jre.bundle", "Contents/PlugIns/jre.bundle"}) {
    javaBundlePath = platform::appendPathComponent(applicationPath, location);
    if (platform::fileExists(*javaBundlePath))
      javaBundle = platform::Bundle::create(*javaBundlePath);
    if (javaBundle) break;
  }

  // The own runtime under the base directory. Without kvn.baseDir there is
  // no such location, and so no path.
  if (!javaBundle) {
    javaBundlePath.reset();
    if (const platform::PlistValue* baseDirValue = lookUp(info, "kvn.baseDir")) {
      const std::string baseDirectory =
          replaceOccurrences(baseDirValue->asText(), "$APP_PACKAGE", applicationPath);
      javaBundlePath = platform::appendPathComponent(baseDirectory, ".kolvane/jre.bundle");
      // The launch changes into another directory before it loads the
      // runtime's library, where this path would name another runtime than
      // the one checked here.
      if (platform::relativeWithoutWorkingDirectory(*javaBundlePath)) {
        _DLog(kRelativePathNotLookedAt, kFindJavaBundle, __LINE__, javaBundlePath);
      } else if (platform::isDirectory(*javaBundlePath)) {
        javaBundle = platform::Bundle::create(*javaBundlePath);
      } else {
        javaBundlePath = platform::appendPathComponent(baseDirectory, ".kolvane/jre");
        if (platform::isDirectory(*javaBundlePath)) launchJavaVersion = kPlainRuntimeLaunchVersion;
      }
    }
  }

  if (javaBundle || launchJavaVersion) {
    // The own runtime is judged without the property list's bounds, and it is
    // expanded and kept even when the check refuses it.
    if (!launchJavaVersion) {
      auto version = checkJavaVersion(std::nullopt, std::nullopt, true, false, std::nullopt);
      launchJavaVersion = version ? keepString(*version) : nullptr;
    }
    // The unpack tool gets absolute paths, as a file address would name them.
    const std::string home =
        javaBundle ? platform::appendPathComponent(*javaBundlePath, "Contents/Home")
                   : *javaBundlePath;
    const std::string runtimeHome = absolutePath(home).value_or(home);
    _DLog("%s [Line %d] Running unpacker on %@", kFindJavaBundle, __LINE__,
          fileAddress(runtimeHome));
    bool expanded = Unpacker::unpack(platform::appendPathComponent(runtimeHome, "jre")) &&
                    Unpacker::unpack(runtimeHome);
    if (!expanded) endAfterFailedExpansion(runtimeHome);
  } else {
    const platform::PlistValue* javaVM = lookUp(info, "JavaVM");
    const platform::PlistValue* searchSequence = javaVM ? javaVM->find("SearchSequence") : nullptr;
    _DLog("%s [Line %d] search sequence %@", kFindJavaBundle, __LINE__, searchSequence);

    const auto min = textOrNone(minVersion);
    const auto max = textOrNone(maxVersion);
    const auto prefix = textOrNone(vmIdPrefix);
    if (!searchSequence) {
      findPublicJavaBundle(min, max, prefix, allowBeta);
    } else {
      for (const platform::PlistValue& entryValue : searchSequence->asList()) {
        const std::string& entry = entryValue.asText();
        if (entry.empty()) continue;
        const std::string rest = entry.substr(1);
        switch (entry.front()) {
          case 'Y':
            _DLog("%s [Line %d] checking standard locations", kFindJavaBundle, __LINE__);
            findPublicJavaBundle(min, max, prefix, allowBeta);
            break;
          case 'R':
            _DLog("%s [Line %d] checking directory %@", kFindJavaBundle, __LINE__, rest);
            findDirectoryJavaBundle(rest, min, max, prefix, allowBeta);
            break;
          case 'E':
            _DLog("%s [Line %d] checking environment variable %@", kFindJavaBundle, __LINE__, rest);
            findDirectoryJavaBundle(environmentValue(rest), min, max, prefix, allowBeta);
            break;
          default:
            break;
        }
        if (javaBundle) break;
      }
    }
  }

  // The launch changes the working directory before it loads the runtime's
  // library, so a runtime found by a relative path (a relative base
  // directory, search-sequence entry or variable) is named from here on by
  // the absolute path of the directory that was checked. A working directory
  // that went away during the search leaves no such name: nothing was found.
  std::optional<std::string> found;
  if (launchJavaVersion) found = absolutePath(*javaBundlePath);
  if (launchJavaVersion && !found)
    _DLog(kRelativePathNotLookedAt, kFindJavaBundle, __LINE__, javaBundlePath);
  if (!found) launchJavaVersion = nullptr;
  javaBundlePath = found;
  return javaBundlePath;
}

}  // namespace zun
