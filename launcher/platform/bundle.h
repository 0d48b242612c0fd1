#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/plist.h"

namespace zun::platform {

// A bundle: a directory with an information property list
// (Contents/Info.plist, else Info.plist at its top) and, possibly, localized
// strings tables and an executable.
class Bundle {
 public:
  // CFBundleCreate: a bundle for an existing directory that holds a readable
  // property-list dictionary; nullptr otherwise.
  static std::unique_ptr<Bundle> create(const std::string& path);
  // NSBundle bundleWithPath: any existing directory; its info dictionary is
  // empty when it has none. nullptr when nothing or no directory is there.
  static std::unique_ptr<Bundle> atPath(const std::string& path);
  // The running program's bundle: Platform::mainBundlePath when set, else the
  // directory X when the executable lies in X/Contents/MacOS/, else the
  // executable's directory. Read anew at each call.
  static Bundle main();

  const std::string& bundlePath() const { return path_; }
  // The info dictionary; empty when the bundle has none.
  const PlistValue::Dictionary& infoDictionary() const { return info_; }
  // CFBundleGetValueForInfoDictionaryKey: a top-level value, or nullptr.
  const PlistValue* value(std::string_view key) const;
  // CFBundleGetIdentifier: CFBundleIdentifier when it is a text.
  std::optional<std::string> identifier() const;
  // CFBundleCopyExecutableArchitectures: the CPU types of the file named by
  // CFBundleExecutable under Contents/MacOS/ (Mach-O thin or fat, or ELF
  // x86-64/arm64 mapped to the Mach-O numbers); none when unreadable.
  std::optional<std::vector<std::int64_t>> executableArchitectures() const;
  // localizedStringForKey:value:table: with no table: the default strings
  // table (Localizable.strings) of the user's preferred localization; the key
  // itself when no table holds it.
  std::string localizedString(const std::string& key) const;

 private:
  Bundle(std::string path, PlistValue::Dictionary info);
  std::string path_;
  PlistValue::Dictionary info_;
};

// Mach-O CPU types.
inline constexpr std::int64_t kCpuTypeX86_64 = 0x01000007;
inline constexpr std::int64_t kCpuTypeArm64 = 0x0100000C;

}  // namespace zun::platform
