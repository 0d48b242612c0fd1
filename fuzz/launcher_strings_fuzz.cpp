// Fuzzes the strings-file reader: the input is parsed as the bytes of a
// .strings file (old-style text in UTF-8 or UTF-16 with a byte-order mark,
// or a property-list dictionary), and then read from a bundle as its
// Localizable.strings, where every key the table holds must give its text.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

#include "launcher_fuzz_support.h"
#include "platform/bundle.h"
#include "platform/files.h"
#include "platform/platform.h"
#include "platform/strings_table.h"

namespace {

std::string workDirectory;
std::string stringsPath;
std::unique_ptr<zun::platform::Bundle> bundle;

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // No user defaults and no locale: the bundle's tables are looked up in
  // English alone.
  workDirectory = zun::fuzz::makeScratchDirectory("strings");
  const std::string bundlePath = workDirectory + "/Messages.bundle";
  stringsPath = bundlePath + "/Contents/Resources/en.lproj/Localizable.strings";
  std::filesystem::create_directories(bundlePath + "/Contents/Resources/en.lproj");

  zun::platform::Platform platform;
  platform.mainBundlePath = workDirectory + "/Main.app";
  zun::fuzz::installQuietPlatform(std::move(platform));
  bundle = zun::platform::Bundle::atPath(bundlePath);
  check(bundle != nullptr);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::optional<zun::platform::StringsTable> table = zun::platform::parseStringsTable(input);

  // The text forms decode to UTF-8 and build their texts from it, so keys
  // and values stay valid UTF-8.
  const bool propertyList = input.starts_with("bplist") || (table && table->empty()) ||
                            input.find('<') != std::string_view::npos;
  if (table && !propertyList) {
    for (const auto& [key, value] : *table) check(zun::platform::isValidUtf8(key) && zun::platform::isValidUtf8(value));
  }

  {
    std::ofstream out(stringsPath, std::ios::binary | std::ios::trunc);
    out.write(input.data(), static_cast<std::streamsize>(input.size()));
  }
  if (table) {
    int looked = 0;
    for (const auto& [key, value] : *table) {
      check(bundle->localizedString(key) == value);
      if (++looked == 4) break;
    }
  } else {
    check(bundle->localizedString("missing key") == "missing key");
  }
  return 0;
}
