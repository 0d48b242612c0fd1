// Fuzzes the version acceptance rule: checkBundleVersion, the bound
// comparison compareVersion(bound, list, max) and isBetaVersion. The input's
// first byte holds flags: bits 0-4 say which of the five texts (minimum,
// maximum, bundle version, EvarVersion, info string) are present, bit 5 beta
// allowed, bit 6 the plug-in. The rest is the five texts, separated by NUL.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "launcher.h"

namespace {

using Text = std::optional<std::string>;

void check(bool condition) {
  if (!condition) std::abort();
}

std::vector<std::string> splitVersion(const std::string& text) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find_first_of("._-+", start)) != std::string::npos; start = end + 1)
    parts.push_back(text.substr(start, end - start));
  parts.push_back(text.substr(start));
  return parts;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const unsigned flags = data[0];
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  Text fields[5];
  std::size_t start = 0;
  for (int i = 0; i < 5; ++i) {
    std::size_t end = rest.find('\0', start);
    if (end == std::string_view::npos) end = rest.size();
    if (flags & (1u << i)) fields[i] = std::string(rest.substr(start, end - start));
    start = end < rest.size() ? end + 1 : rest.size();
  }
  const Text& min = fields[0];
  const Text& max = fields[1];
  const Text& version = fields[2];
  const Text& evar = fields[3];
  const Text& info = fields[4];
  const bool allowBeta = flags & 0x20;
  const bool plugin = flags & 0x40;

  zun::Launcher launcher;
  const Text accepted = launcher.checkBundleVersion(min, max, allowBeta, plugin, version, evar, info);
  if (accepted) {
    // Only a present version is accepted, as its text up to "_" or "+",
    // never with a beta marker unless allowed, and the launcher remembers it.
    check(version.has_value());
    check(version->starts_with(*accepted));
    check(accepted->find_first_of("_+") == std::string::npos);
    check(allowBeta || !(launcher.isBetaVersion(version) || launcher.isBetaVersion(evar) ||
                         launcher.isBetaVersion(info)));
    check(launcher.javaVersion == version);
    check(launcher.javaMajorVersion >= 0);
  } else {
    check(!launcher.javaVersion && launcher.javaMajorVersion == -1);
  }

  // No bound passes everything; every version lies within itself as both
  // bounds, so a version that is no beta is accepted between itself.
  if (version) {
    const std::vector<std::string> list = splitVersion(*version);
    check(zun::Launcher::compareVersion(std::nullopt, list, false));
    check(zun::Launcher::compareVersion(std::string(), list, true));
    check(zun::Launcher::compareVersion(*version, list, false));
    check(zun::Launcher::compareVersion(*version, list, true));
    zun::Launcher own;
    check(own.checkBundleVersion(version, version, true, false, version, evar, info).has_value());
  }
  if (min && version) {
    // A version is at least the bound, or at most it, or both.
    const std::vector<std::string> list = splitVersion(*version);
    check(zun::Launcher::compareVersion(min, list, false) || zun::Launcher::compareVersion(min, list, true));
  }
  return 0;
}
