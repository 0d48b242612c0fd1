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

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "launcher.h"
#include "launcher_fuzz_support.h"
#include "platform/files.h"
#include "platform/platform.h"

namespace {

constexpr const char* kProgram = "/fuzz/Sample.app/Contents/MacOS/zun-client";

std::string workDirectory;
std::string argumentFile;

void check(bool condition) {
  if (!condition) std::abort();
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
  workDirectory = zun::fuzz::makeScratchDirectory("argument-file");
  argumentFile = workDirectory + "/arguments";
  // The debug line shows every line of the file.
  setenv("KOLVANE_LOG", "yes", 1);

  zun::platform::Platform platform;
  platform.mainBundlePath = workDirectory + "/Sample.app";
  zun::fuzz::installQuietPlatform(std::move(platform));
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

  const bool usable = zun::platform::isValidUtf8(input) && input.find('\n') != std::string::npos;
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
