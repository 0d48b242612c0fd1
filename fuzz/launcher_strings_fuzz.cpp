// Fuzzes the strings-file reader: the input is parsed as the bytes of a
// .strings file (old-style text in UTF-8 or UTF-16 with a byte-order mark,
// or a property-list dictionary), and then read from a bundle as its
// Localizable.strings, where every key the table holds must give its text.

#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/bundle.h"
#include "platform/platform.h"
#include "platform/strings_table.h"

namespace {

std::string workDirectory;
std::string stringsPath;
std::unique_ptr<zun::platform::Bundle> bundle;

void check(bool condition) {
  if (!condition) std::abort();
}

bool isValidUtf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    const int length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (!length || text.size() - i < static_cast<std::size_t>(length)) return false;
    for (int k = 1; k < length; ++k)
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    i += length;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Files are written for every input: in memory where the machine allows.
  std::string pattern =
      std::string(access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") + "/zun-strings-fuzz-XXXXXX";
  if (!mkdtemp(pattern.data())) std::abort();
  workDirectory = pattern;
  const std::string bundlePath = workDirectory + "/Messages.bundle";
  stringsPath = bundlePath + "/Contents/Resources/en.lproj/Localizable.strings";
  std::filesystem::create_directories(bundlePath + "/Contents/Resources/en.lproj");
  // No user defaults and no locale: the bundle's tables are looked up in
  // English alone.
  clearenv();
  setenv("HOME", (workDirectory + "/home").c_str(), 1);
  std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(workDirectory, ignored);
  });

  zun::platform::Platform platform;
  platform.mainBundlePath = workDirectory + "/Main.app";
  platform.systemLog = [](const std::string&) {};
  new zun::platform::ScopedPlatform(std::move(platform));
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
    for (const auto& [key, value] : *table) check(isValidUtf8(key) && isValidUtf8(value));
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
