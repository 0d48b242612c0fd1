/*
 * Finds a Java runtime bundle for the launcher, either in one named directory or in the system's
 * public locations, and leaves the result in the Launcher's shared fields. Each candidate is
 * loaded into javaBundle before checkJavaVersion is called, because that check takes no bundle
 * argument. Its answer becomes launchJavaVersion, and a refused candidate has javaBundle reset.
 * Callers tell success from failure by javaBundle being set afterwards.
 */
#include <algorithm>
#include <exception>

#include "launcher.h"
#include "log.h"
#include "platform/files.h"
#include "platform/platform.h"

namespace zun {
namespace {

constexpr const char* kFindPublicJavaBundle =
    "-[Launcher findPublicJavaBundle:minVersion:maxVersion:requiredVmIdPrefix:allowBeta:]";

constexpr const char* kFindDirectoryJavaBundle =
    "-[Launcher findDirectoryJavaBundle:fileManager:minVersion:maxVersion:requiredVmIdPrefix:"
    "allowBeta:]";

constexpr const char* kAppletPlugin = "/Library/Internet Plug-Ins/JavaAppletPlugin.plugin";
constexpr const char* kAppletPluginLauncher = "Contents/Home/bin/java";
constexpr const char* kInstalledRuntimes = "/Library/Java/JavaVirtualMachines";
constexpr std::string_view kVendorIdentifierPrefix = "com.oracle";
constexpr std::string_view kVendorName = "Oracle";

// A launch version accepted by the check stays for the rest of the process.
const char* keptLaunchVersion(const std::optional<std::string>& version) {
  return version ? keepString(*version) : nullptr;
}

// The plug-in belongs to a foreign runtime: a value of the wrong kind there
// counts as missing rather than ending the launch.
std::optional<std::string> textValue(const platform::PlistValue* value) {
  if (!value || value->type() != platform::PlistValue::Type::Text) return std::nullopt;
  return value->asText();
}

}  // namespace

std::int64_t compareJdkDirectories(const Launcher& launcher, const std::string& first,
                                   const std::string& second) {
  try {
    // Reversed, so that the newer name sorts first.
    return launcher.compareVersion(launcher.removeJrePrefix(second),
                                   launcher.removeJrePrefix(first));
  } catch (const std::exception&) {
    // A name whose version cannot be compared counts as equal to the other, so stable_sort keeps
    // the two in listing order instead of ending the search.
    return 0;
  }
}

void Launcher::findDirectoryJavaBundle(const std::optional<std::string>& directory,
                                       const std::optional<std::string>& minVersion,
                                       const std::optional<std::string>& maxVersion,
                                       const std::optional<std::string>& requiredVmIdPrefix,
                                       bool allowBeta) {
  if (!directory) return;
  // A directory whose variables cannot be replaced yields no path and is skipped.
  javaBundlePath = replaceVariables(directory);
  if (!javaBundlePath) return;
  // From the directory the launch changes into before it loads the runtime's
  // library, this path would name another runtime than the one checked here.
  if (platform::relativeWithoutWorkingDirectory(*javaBundlePath)) {
    _DLog("%s [Line %d] relative path %@ not looked at: the working directory cannot be named",
          kFindDirectoryJavaBundle, __LINE__, javaBundlePath);
    return;
  }
  // A missing directory returns with javaBundlePath set but without making a bundle.
  if (!platform::fileExists(*javaBundlePath)) return;

  javaBundle = platform::Bundle::create(*javaBundlePath);
  auto version = checkJavaVersion(minVersion, maxVersion, allowBeta, false, requiredVmIdPrefix);
  // Each check overwrites launchJavaVersion, which becomes null when the candidate is refused, so
  // it always describes the last candidate checked.
  launchJavaVersion = keptLaunchVersion(version);
  if (!version) javaBundle.reset();
}

void Launcher::findPublicJavaBundle(const std::optional<std::string>& minVersion,
                                    const std::optional<std::string>& maxVersion,
                                    const std::optional<std::string>& requiredVmIdPrefix,
                                    bool allowBeta) {
  // The applet plug-in's runtime, when it is the vendor's and acceptable.
  const std::string plugin = platform::systemLocation(kAppletPlugin);
  // The plug-in is considered only when both its bundle directory and its Contents/Home/bin/java
  // launcher exist.
  if (platform::fileExists(plugin) &&
      platform::fileExists(platform::appendPathComponent(plugin, kAppletPluginLauncher))) {
    javaBundle = platform::Bundle::create(plugin);
    if (javaBundle) {
      const platform::PlistValue* infoString = javaBundle->value("CFBundleGetInfoString");
      const platform::PlistValue* identifier = javaBundle->value("CFBundleIdentifier");
      _DLog("%s [Line %d] JRE %@ %@ %@", kFindPublicJavaBundle, __LINE__, plugin, infoString,
            identifier);

      auto identifierText = textValue(identifier);
      auto infoText = textValue(infoString);
      // Either test is enough. For example, a missing identifier with an info string that mentions
      // Oracle still passes.
      bool vendors = (identifierText && identifierText->starts_with(kVendorIdentifierPrefix)) ||
                     (infoText && infoText->find(kVendorName) != std::string::npos);
      if (vendors) {
        _DLog("%s [Line %d] Oracle JRE %@", kFindPublicJavaBundle, __LINE__, plugin);
        auto version =
            checkJavaVersion(minVersion, maxVersion, allowBeta, true, requiredVmIdPrefix);
        launchJavaVersion = keptLaunchVersion(version);
        // On success the plug-in path and pluginUsed are set, and the installed runtimes are never
        // listed.
        if (version) {
          javaBundlePath = plugin;
          pluginUsed = true;
          return;
        }
      }
      // A plug-in that is not the vendor's, or that the check refused, gives up its bundle, so the
      // directory search begins with no bundle.
      javaBundle.reset();
    }
  }

  // The installed runtimes, newest first.
  const std::string installed = platform::systemLocation(kInstalledRuntimes);
  auto names = platform::listDirectory(installed);
  if (!names) return;
  // A name sorts before another when compareJdkDirectories returns a negative value, which places
  // newer runtimes first.
  std::stable_sort(names->begin(), names->end(),
                   [this](const std::string& a, const std::string& b) {
                     return compareJdkDirectories(*this, a, b) < 0;
                   });
  _DLog("%s [Line %d] JDKs %@", kFindPublicJavaBundle, __LINE__, *names);

  // The first name whose runtime passes the check wins. javaBundlePath is set to each name in
  // turn, so after a fruitless loop it still names the last directory tried.
  for (const std::string& name : *names) {
    javaBundlePath = installed + "/" + name;
    _DLog("%s [Line %d] checking %@", kFindPublicJavaBundle, __LINE__, javaBundlePath);
    javaBundle = platform::Bundle::create(*javaBundlePath);
    auto version = checkJavaVersion(minVersion, maxVersion, allowBeta, false, requiredVmIdPrefix);
    launchJavaVersion = keptLaunchVersion(version);
    if (version) return;
    javaBundle.reset();
  }
}

}  // namespace zun
