// Fuzzes the options-file reader: the input is written as an options file
// that ends by including itself, read as a file and, line by line, as an
// option array. Only the reader's one documented failure may escape: an
// include path that is a lone double quote.

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "launcher.h"
#include "launcher_fuzz_support.h"
#include "platform/exception.h"
#include "platform/platform.h"
#include "platform/plist.h"

namespace {

std::string workDirectory;
std::string bundlePath;

// Every file the reader can reach must lie in the work directory: special
// files elsewhere (/dev/zero, a FIFO) would block or never end. With the
// environment reduced to HOME and TMPDIR below it, a path leaves the work
// directory only through ".." or a "/" that the input puts right after the
// include keyword's blank or after a quote.
bool staysInWorkDirectory(std::string_view input) {
  return input.find("..") == std::string_view::npos &&
         input.find(" /") == std::string_view::npos &&
         input.find("\"/") == std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  workDirectory = zun::fuzz::makeScratchDirectory("options", "tmp/");
  bundlePath = workDirectory + "/Sample.app";

  zun::platform::Platform platform;
  platform.mainBundlePath = bundlePath;
  zun::fuzz::installQuietPlatform(std::move(platform));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  if (!staysInWorkDirectory(input)) return 0;

  const std::string path = workDirectory + "/input.vmoptions";
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << input << "\n-include-options input.vmoptions\n";
  }

  zun::platform::PlistValue::List entries;
  std::size_t start = 0;
  while (start <= input.size() && entries.size() < 16) {
    std::size_t end = input.find('\n', start);
    if (end == std::string::npos) end = input.size();
    entries.emplace_back(input.substr(start, end - start));
    start = end + 1;
  }
  const zun::platform::PlistValue optionArray(std::move(entries));

  zun::Launcher launcher;
  std::vector<std::string> options;
  try {
    std::optional<std::string> classPath =
        launcher.readOptionsFile(path, options, std::string("start.jar"), bundlePath);
    launcher.addPredefinedOptions(&optionArray, options, bundlePath, classPath);
  } catch (const zun::platform::Exception& e) {
    if (e.name() != zun::platform::kRangeException) throw;
  }
  return 0;
}
