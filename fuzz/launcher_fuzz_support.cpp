#include "launcher_fuzz_support.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <utility>

namespace zun::fuzz {

namespace {

std::string scratchDirectory;

}  // namespace

std::string makeScratchDirectory(std::string_view name, std::string_view temporary) {
  // Files are written for every input: in memory where the machine allows.
  std::string pattern = std::string(access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") + "/zun-" +
                        std::string(name) + "-fuzz-XXXXXX";
  if (!mkdtemp(pattern.data())) std::abort();
  scratchDirectory = pattern;
  std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(scratchDirectory, ignored);
  });
  clearenv();
  setenv("HOME", (scratchDirectory + "/home").c_str(), 1);
  setenv("TMPDIR", (scratchDirectory + "/" + std::string(temporary)).c_str(), 1);
  return scratchDirectory;
}

void installQuietPlatform(platform::Platform platform) {
  platform.systemLog = [](const std::string&) {};
  // Left in place until the process ends: every input runs under it.
  new platform::ScopedPlatform(std::move(platform));
}

}  // namespace zun::fuzz
