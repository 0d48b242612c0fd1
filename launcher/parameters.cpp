// The normal launch road after the runtime search: the Java launch parameters
// of the application's property list, its options files and the command
// line, turned into the virtual machine's argument vector.

#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "launcher.h"
#include "log.h"
#include "platform/bundle.h"
#include "platform/exception.h"
#include "platform/files.h"
#include "platform/platform.h"
#include "platform/user_defaults.h"

namespace zun {
namespace {

constexpr const char* kReadJavaParameters =
    "-[Launcher readJavaParameters:options:mainClass:args:firstThread:]";

constexpr std::string_view kAppPackage = "$APP_PACKAGE";

std::string withBundlePath(const std::string& text, const std::string& bundlePath) {
  return replaceOccurrences(text, kAppPackage, bundlePath);
}

bool startsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// One character of a LIKE comparison: a whole UTF-8 sequence, so that "?"
// stands for one character of a version text rather than one byte. A byte
// that starts no valid sequence counts as a character of its own.
std::vector<std::string_view> characters(std::string_view text) {
  std::vector<std::string_view> result;
  std::size_t i = 0;
  while (i < text.size()) {
    unsigned char lead = static_cast<unsigned char>(text[i]);
    std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3
                                                                 : (lead >> 3) == 0x1E ? 4 : 1;
    if (i + length > text.size()) length = 1;
    for (std::size_t k = 1; k < length; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) {
        length = 1;
        break;
      }
    }
    result.push_back(text.substr(i, length));
    i += length;
  }
  return result;
}

// The platform's LIKE: the whole text against the pattern, "*" any run of
// characters, "?" exactly one, everything else itself, case-sensitive.
// Backtracks only to the last "*", so a hostile pattern stays quadratic.
bool matchesLike(std::string_view text, std::string_view pattern) {
  const std::vector<std::string_view> t = characters(text);
  const std::vector<std::string_view> p = characters(pattern);
  std::size_t ti = 0, pi = 0;
  std::size_t starAt = std::string::npos, resumeAt = 0;
  while (ti < t.size()) {
    if (pi < p.size() && p[pi] == "*") {
      starAt = pi++;
      resumeAt = ti;
    } else if (pi < p.size() && (p[pi] == "?" || p[pi] == t[ti])) {
      ++pi;
      ++ti;
    } else if (starAt != std::string::npos) {
      pi = starAt + 1;
      ti = ++resumeAt;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == "*") ++pi;
  return pi == p.size();
}

std::vector<std::string> splitAtDash(const std::string& key) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t dash = key.find('-', start);
    parts.push_back(key.substr(start, dash == std::string::npos ? std::string::npos : dash - start));
    if (dash == std::string::npos) return parts;
    start = dash + 1;
  }
}

// The name the Dock shows for a bundle without CFBundleName: the bundle's
// directory name without its extension, as the desktop itself shows it.
std::string bundleDisplayName(const std::string& bundlePath) {
  std::string name = bundlePath.substr(bundlePath.find_last_of('/') + 1);
  std::size_t dot = name.find_last_of('.');
  if (dot != std::string::npos && dot > 0) name.erase(dot);
  return name;
}

}  // namespace

Launcher::JavaParameters Launcher::readJavaParameters() {
  const platform::Bundle mainBundle = platform::Bundle::main();
  const std::string& bundlePath = mainBundle.bundlePath();

  // The virtual machine runs in this process and inherits LANG; a LANG the
  // user already has, even an empty one, wins.
  if (std::optional<platform::PlistValue> locale =
          platform::UserDefaults::standard().object("AppleLocale")) {
    setenv("LANG", (locale->asText() + ".UTF-8").c_str(), 0);
  }

  const platform::PlistValue* javaVM = mainBundle.value("JavaVM");
  auto javaVMValue = [javaVM](std::string_view key) -> const platform::PlistValue* {
    return javaVM ? javaVM->find(key) : nullptr;
  };

  const platform::PlistValue* workingDirectory = javaVMValue("WorkingDirectory");
  // Failure leaves the previous directory, against which later relative
  // paths are then read.
  platform::changeCurrentDirectory(
      workingDirectory ? withBundlePath(workingDirectory->asText(), bundlePath) : bundlePath);

  JavaParameters parameters;
  std::vector<std::string>& options = parameters.options;

  std::optional<std::string> classPath;
  if (const platform::PlistValue* value = javaVMValue("ClassPath"))
    classPath = withBundlePath(value->asText(), bundlePath);

  classPath = addPredefinedOptions(javaVMValue("VMOptionArray"), options, bundlePath, classPath);

  if (const platform::PlistValue* versionSpecific = javaVMValue("VersionSpecificVMOptions")) {
    const platform::PlistValue::List& entries = versionSpecific->asList();
    for (std::size_t pair = 0; pair < entries.size() / 2; ++pair) {
      const std::string& key = entries[2 * pair].asText();
      const platform::PlistValue& pairOptions = entries[2 * pair + 1];
      if (startsWith(key, "*")) {
        if (!javaVersion || !matchesLike(*javaVersion, std::string_view(key).substr(1))) continue;
        _DLog("%s [Line %d] using version specific options %@ %@ %@", kReadJavaParameters,
              __LINE__, javaVersion, key, pairOptions);
      } else {
        std::vector<std::string> bounds = splitAtDash(key);
        if (bounds.size() != 2) {
          _DLog("%s [Line %d] ERROR in version specific options %@", kReadJavaParameters,
                __LINE__, key);
          continue;
        }
        const std::int32_t low = platform::PlistValue(bounds[0]).intValue();
        const std::int32_t high = platform::PlistValue(bounds[1]).intValue();
        if (javaMajorVersion < low || javaMajorVersion > high) continue;
        _DLog("%s [Line %d] using version specific options %@ %@ %@ %d %d %d",
              kReadJavaParameters, __LINE__, javaVersion, key, pairOptions, javaMajorVersion, low,
              high);
      }
      classPath = addPredefinedOptions(&pairOptions, options, bundlePath, classPath);
      break;
    }
  }

  // The file beside the bundle: Sample.app gives Sample.vmoptions.
  if (bundlePath.size() < 3)
    platform::raise(platform::kRangeException,
                    "bundle path \"" + bundlePath + "\" is too short to name an options file");
  classPath = readOptionsFile(bundlePath.substr(0, bundlePath.size() - 3) + "vmoptions", options,
                              classPath, bundlePath);
  if (const platform::PlistValue* optionsFile = javaVMValue("OptionsFile"))
    classPath = readOptionsFile(optionsFile->asText(), options, classPath, bundlePath);

  if (const platform::PlistValue* splash = javaVMValue("SplashFile"))
    options.push_back("-splash:" + withBundlePath(splash->asText(), bundlePath));

  if (std::optional<std::string> resolved = resolveArtifactPath(classPath);
      resolved && !resolved->empty())
    options.push_back("-Djava.class.path=" + *resolved);

  std::optional<std::string> modulePath;
  if (const platform::PlistValue* value = javaVMValue("ModulePath"))
    modulePath = value->asText();
  if (std::optional<std::string> resolved = resolveArtifactPath(replaceVariables(modulePath));
      resolved && !resolved->empty()) {
    options.push_back("-p");
    options.push_back(*resolved);
  }

  // Only a runtime with a Dock understands these; elsewhere the virtual
  // machine refuses to start on them.
  if (platform::current().hasDock) {
    if (const platform::PlistValue* icon = mainBundle.value("CFBundleIconFile"))
      options.push_back("-Xdock:icon=" + bundlePath + "/Contents/Resources/" + icon->description());
    const platform::PlistValue* name = mainBundle.value("CFBundleName");
    options.push_back("-Xdock:name=" +
                      (name ? name->description() : bundleDisplayName(bundlePath)));
  }

  options.push_back("-Dkvn.ownBundlePath=" + bundlePath);

  if (const platform::PlistValue* argumentArray = javaVMValue("ArgumentArray")) {
    for (const platform::PlistValue& entry : argumentArray->asList())
      parameters.args.push_back(*replaceVariables(entry.asText()));
  }

  const bool allowPassthrough = platform::boolValue(mainBundle.value("kvn.allowPassthrough"));
  const std::vector<std::string> arguments = platform::processArguments();
  for (std::size_t k = 1; k < arguments.size(); ++k) {
    const std::string& argument = arguments[k];
    // The desktop adds a process serial number as the first argument of an
    // application opened from it; it means nothing to the application.
    if (k == 1 && startsWith(argument, "-psn_")) continue;
    _DLog("%s [Line %d] cl arg: %@ ", kReadJavaParameters, __LINE__, argument);
    if (allowPassthrough && startsWith(argument, "-J"))
      options.push_back(argument.substr(2));
    else
      parameters.args.push_back(argument);
  }

  if (const platform::PlistValue* mainClass = javaVMValue("MainClass"))
    parameters.mainClass = mainClass->asText();
  return parameters;
}

Launcher& Launcher::load(const char* programPath) {
  findJavaBundle(false);
  if (!javaBundlePath) return *this;

  JavaParameters parameters = readJavaParameters();
  // Checked before the launch state is touched: a vector without its main
  // class could only start the wrong program.
  if (!parameters.mainClass)
    platform::raise(platform::kInvalidArgumentException,
                    "MainClass missing from the JavaVM dictionary");

  ::argv = keepVector(parameters.options.size() + 3 + parameters.args.size());
  ::argc = 0;
  ::argv[::argc++] = const_cast<char*>(keepString(programPath ? programPath : ""));
  for (const std::string& option : parameters.options)
    ::argv[::argc++] = const_cast<char*>(keepString(option));
  ::argv[::argc++] = const_cast<char*>(keepString("-Dkvn.jreBundle=" + *javaBundlePath));
  ::argv[::argc++] = const_cast<char*>(keepString(*parameters.mainClass));
  for (const std::string& argument : parameters.args)
    ::argv[::argc++] = const_cast<char*>(keepString(argument));
  // keepVector left the slot after the last entry null.
  return *this;
}

}  // namespace zun
