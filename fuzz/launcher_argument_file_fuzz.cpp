// Fuzzes the re-launch's argument-file reader, loadFromArgumentFile, on a
// file holding the input. The file must be gone afterwards; a UTF-8 text of
// two lines or more must give a runtime path and a vector of the program
// path and the other lines (each up to its first NUL), with a null entry at
// argc; anything else must leave the launch state alone.
//
// The launch state keeps its strings and vector until the process ends, as
// the launcher must: the keep list holds them, so they stay reachable and are
// no leak. This harness loads millions of launch states in one process, so it
// releases each one once it has checked it, lest the run grow without end.

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "launcher.h"
#include "platform/platform.h"

namespace {

constexpr const char* kProgram = "/fuzz/Sample.app/Contents/MacOS/zun-client";

std::string workDirectory;
std::string argumentFile;

void check(bool condition) {
  if (!condition) std::abort();
}

bool isValidUtf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    int length;
    std::uint32_t code;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c >> 5) == 0x6) {
      length = 2, code = c & 0x1F;
    } else if ((c >> 4) == 0xE) {
      length = 3, code = c & 0x0F;
    } else if ((c >> 3) == 0x1E) {
      length = 4, code = c & 0x07;
    } else {
      return false;
    }
    if (text.size() - i < static_cast<std::size_t>(length)) return false;
    for (int k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = code << 6 | (next & 0x3F);
    }
    if ((length == 2 && code < 0x80) || (length == 3 && code < 0x800) || (length == 4 && code < 0x10000) ||
        code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
      return false;
    i += length;
  }
  return true;
}

// The lines of the file, each up to its first NUL: a C string ends there.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> result;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    result.push_back(text.substr(start, end - start));
  result.push_back(text.substr(start));
  for (std::string& line : result) line.resize(std::min(line.find('\0'), line.size()));
  return result;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Files are written for every input: in memory where the machine allows.
  std::string pattern =
      std::string(access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") + "/zun-argument-file-fuzz-XXXXXX";
  if (!mkdtemp(pattern.data())) std::abort();
  workDirectory = pattern;
  argumentFile = workDirectory + "/arguments";
  clearenv();
  setenv("HOME", (workDirectory + "/home").c_str(), 1);
  setenv("TMPDIR", (workDirectory + "/").c_str(), 1);
  // The debug line shows every line of the file.
  setenv("KOLVANE_LOG", "yes", 1);
  std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(workDirectory, ignored);
  });

  zun::platform::Platform platform;
  platform.mainBundlePath = workDirectory + "/Sample.app";
  platform.systemLog = [](const std::string&) {};
  new zun::platform::ScopedPlatform(std::move(platform));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  {
    std::ofstream out(argumentFile, std::ios::binary | std::ios::trunc);
    out << input;
  }
  zun::Launcher launcher;
  launcher.loadFromArgumentFile(kProgram, argumentFile.c_str());
  struct Release {
    ~Release() {
      argc = 0;
      argv = nullptr;
      launchJavaVersion = nullptr;
      zun::releaseKeptMemory();
    }
  } release;
  check(!std::filesystem::exists(argumentFile));

  const bool usable = isValidUtf8(input) && input.find('\n') != std::string::npos;
  if (!usable) {
    check(argc == 0 && argv == nullptr && !launcher.javaBundlePath);
    return 0;
  }
  const std::vector<std::string> expected = lines(input);
  check(launcher.javaBundlePath == expected.front());
  check(argc == static_cast<int>(expected.size()));
  check(argv != nullptr && argv[argc] == nullptr);
  check(std::strcmp(argv[0], kProgram) == 0);
  for (int i = 1; i < argc; ++i) check(argv[i] == expected[i]);
  return 0;
}
