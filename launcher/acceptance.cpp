/*
 * Decides whether a runtime bundle may be launched and records its version. checkJavaVersion reads
 * the identifier, version texts and architectures from javaBundle, stops early on a wrong
 * identifier prefix or a failed architecture check, and passes the texts to checkBundleVersion.
 * checkBundleVersion rejects beta texts unless they are allowed, splits the version into parts and
 * tests them against the min and max bounds. On success it sets javaVersion and javaMajorVersion
 * and returns the version up to its first "_" or "+". The architecture check takes effect only
 * when the platform's translated query reports exactly 1.
 */
#include <cerrno>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "launcher.h"
#include "log.h"
#include "platform/bundle.h"
#include "platform/platform.h"

namespace zun {
namespace {

// These texts serve only as the first field of the debug lines below.
constexpr const char* kCheckJavaVersion =
    "-[Launcher checkJavaVersion:max:allowBeta:plugin:requiredVmPrefix:]";
constexpr const char* kCheckBundleVersion =
    "-[Launcher checkBundleVersion:max:allowBeta:plugin:bundleVersion:evarVersion:infoString:]";
constexpr const char* kCheckArchitecture = "_Bool checkArchitecture(CFBundleRef)";

// Each of these characters ends a part; the empty text is one empty part.
std::vector<std::string> splitVersion(const std::string& text) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    // "1.8.0_131" splits into "1", "8", "0", "131"; "1..2" gives "1", "", "2", and the empty
    // middle part counts as 0.
    std::size_t end = text.find_first_of("._-+", start);
    if (end == std::string::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

// The number of a part: its leading ASCII digits after leading white space,
// 0 without any. Numbers beyond the range stay at its top, so every
// comparison still has a definite answer.
std::int64_t partNumber(const std::string& part, std::int64_t limit) {
  std::size_t i = 0;
  while (i < part.size() && (part[i] == ' ' || (part[i] >= '\t' && part[i] <= '\r'))) ++i;
  std::int64_t value = 0;
  for (; i < part.size() && part[i] >= '0' && part[i] <= '9'; ++i) {
    int digit = part[i] - '0';
    // The test is true exactly when value * 10 + digit would pass limit. With the int32 limit
    // 2147483647, value 214748364 and digit 8: (2147483647 - 8) / 10 is 214748363, so value clamps
    // to the limit and stays there for later digits.
    value = value > (limit - digit) / 10 ? limit : value * 10 + digit;
  }
  return value;
}

std::int64_t boundNumber(const std::string& part) {
  return partNumber(part, std::numeric_limits<std::int64_t>::max());
}

// Clamping to the int32 top first means the cast cannot wrap.
std::int32_t majorNumber(const std::string& part) {
  return static_cast<std::int32_t>(partNumber(part, std::numeric_limits<std::int32_t>::max()));
}

// A top-level value of the runtime's property list used as a text; a value
// of another type raises, as the platform's text operations do.
std::optional<std::string> textOf(const platform::PlistValue* value) {
  if (!value) return std::nullopt;
  return value->asText();
}

}  // namespace

std::optional<std::string> Launcher::checkJavaVersion(
    const std::optional<std::string>& min, const std::optional<std::string>& max, bool allowBeta,
    bool plugin, const std::optional<std::string>& requiredVmPrefix) {
  std::optional<std::string> version, evarVersion, infoString;
  if (javaBundle) {
    _DLog("%s [Line %d] identifier1 %@", kCheckJavaVersion, __LINE__, requiredVmPrefix);
    // An absent or empty prefix skips the identifier test, and so does a bundle without an
    // identifier.
    if (requiredVmPrefix && !requiredVmPrefix->empty()) {
      if (auto identifier = javaBundle->identifier()) {
        _DLog("%s [Line %d] identifier %@ %@", kCheckJavaVersion, __LINE__, identifier,
              requiredVmPrefix);
        if (!identifier->starts_with(*requiredVmPrefix)) return std::nullopt;
      }
    }
    if (const platform::PlistValue* javaVM = javaBundle->value("JavaVM"))
      version = textOf(javaVM->find("JVMVersion"));
    // Only a plug-in falls back to CFBundleVersion, and only when JavaVM gives no JVMVersion.
    if (!version && plugin) version = textOf(javaBundle->value("CFBundleVersion"));
    evarVersion = textOf(javaBundle->value("EvarVersion"));
    infoString = textOf(javaBundle->value("CFBundleGetInfoString"));
    if (!checkArchitecture(javaBundle.get())) return std::nullopt;
  }
  // Without javaBundle every text is absent, so checkBundleVersion finds no version and returns
  // nothing.
  return checkBundleVersion(min, max, allowBeta, plugin, version, evarVersion, infoString);
}

std::optional<std::string> Launcher::checkBundleVersion(
    const std::optional<std::string>& min, const std::optional<std::string>& max, bool allowBeta,
    bool plugin, const std::optional<std::string>& bundleVersion,
    const std::optional<std::string>& evarVersion, const std::optional<std::string>& infoString) {
  std::optional<std::string> launchVersion;
  if (bundleVersion) {
    // A beta marker in any one of the three texts is enough to reject.
    if (!allowBeta && (isBetaVersion(bundleVersion) || isBetaVersion(evarVersion) ||
                       isBetaVersion(infoString))) {
      _DLog("%s [Line %d] beta not allowed %@", kCheckBundleVersion, __LINE__, bundleVersion);
    } else {
      std::vector<std::string> list = splitVersion(*bundleVersion);
      // The plug-in numbers 1.8.0_131 as 1.8.131.11.
      if (plugin && list.size() == 4 && list[0] == "1" && list[2] != "0")
        list = {list[0], list[1], "0", list[2]};
      _DLog("%s [Line %d] comparing3 %@ %@ %@ %@", kCheckBundleVersion, __LINE__, bundleVersion,
            list, min, max);
      bool minPassed = compareVersion(min, list, false);
      bool maxPassed = compareVersion(max, list, true);
      _DLog("%s [Line %d] comparing4 %d %d", kCheckBundleVersion, __LINE__, minPassed ? 1 : 0,
            maxPassed ? 1 : 0);
      if (minPassed && maxPassed) {
        // "1.8.0_131" gives "1.8.0"; a version without "_" or "+" is kept whole.
        launchVersion = bundleVersion->substr(0, bundleVersion->find_first_of("_+"));
        std::int32_t major = majorNumber(list[0]);
        // A leading "1" means the old numbering, so "1.8.0" gives major 8, while "11.0.2" gives
        // 11.
        if (major == 1 && list.size() > 1) major = majorNumber(list[1]);
        javaVersion = bundleVersion;
        javaMajorVersion = major;
      }
    }
  }
  _DLog("%s [Line %d] check returned %s", kCheckBundleVersion, __LINE__, launchVersion);
  return launchVersion;
}

bool Launcher::isBetaVersion(const std::optional<std::string>& text) const {
  if (!text) return false;
  return text->find("beta") != std::string::npos || text->find("ea") != std::string::npos ||
         text->find("rc") != std::string::npos;
}

bool Launcher::compareVersion(const std::optional<std::string>& bound,
                              const std::vector<std::string>& versionList, bool max) {
  // An absent or empty bound accepts every version.
  if (!bound || bound->empty()) return true;
  std::vector<std::string> boundParts = splitVersion(*bound);
  for (std::size_t i = 0; i < boundParts.size(); ++i) {
    std::int64_t v = i < versionList.size() ? boundNumber(versionList[i]) : 0;
    std::int64_t c = boundNumber(boundParts[i]);
    if (v == c) continue;
    return max ? v < c : v > c;
  }
  return true;
}

std::optional<std::string> Launcher::getJavaMinVersion() {
  platform::Bundle application = platform::Bundle::main();
  // Only the main bundle's own "kvn.minVersion" key is read; its absence gives no minimum.
  const platform::PlistValue* value = application.value("kvn.minVersion");
  if (!value) return std::nullopt;
  // It fills a "%@" of the dialog, which shows any value by its description.
  return value->description();
}

bool checkArchitecture(const platform::Bundle* bundle) {
  if (!mustCheckArchitecture()) return true;
  std::optional<std::vector<std::int64_t>> architectures;
  if (bundle) architectures = bundle->executableArchitectures();
  std::optional<std::vector<std::string>> shown;
  if (architectures) {
    shown.emplace();
    for (std::int64_t type : *architectures) shown->push_back(std::to_string(type));
  }
  _DLog("%s [Line %d] checking architectures %d %@", kCheckArchitecture, __LINE__,
        static_cast<int>(platform::kCpuTypeX86_64), shown);
  // While the check is required, a missing bundle or unreadable architectures rejects the runtime.
  if (!architectures) return false;
  bool found = false;
  for (std::int64_t type : *architectures) {
    // An entry outside the signed 32-bit range does not read as a number.
    if (type < std::numeric_limits<std::int32_t>::min() ||
        type > std::numeric_limits<std::int32_t>::max())
      continue;
    if (static_cast<std::int32_t>(type) == platform::kCpuTypeX86_64) found = true;
  }
  return found;
}

bool mustCheckArchitecture() { return processIsTranslated() == 1; }

int processIsTranslated() {
  int value = 0;
  const auto& query = platform::current().translatedQuery;
  // Linux has no such setting: the real query always fails with ENOENT.
  int error = query ? query(value) : ENOENT;
  if (error == 0) return value;
  // A successful query gives the stored value, ENOENT counts as not translated (0), and any other
  // error gives -1. Only 1 makes mustCheckArchitecture true.
  return error == ENOENT ? 0 : -1;
}

}  // namespace zun
