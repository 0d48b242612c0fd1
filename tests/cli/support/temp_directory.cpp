/*
 * Creates a uniquely named directory with mkdtemp and deletes the whole tree on destruction,
 * ignoring any errors there.
 */
#include "temp_directory.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace zun::cli::test_support {

TempDirectory::TempDirectory() {
  char pattern[] = "/tmp/zun-cli-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
  // mkdtemp fills in the X's in place, so the pattern now holds the created path.
  path_ = pattern;
}

TempDirectory::~TempDirectory() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string TempDirectory::clientSocketPath() const {
  // Runs on every call; directories that already exist are left as they are.
  std::filesystem::create_directories(path_ + "/.ZUN/Client");
  return path_ + "/.ZUN/Client/zun-client-cli.sock";
}

}  // namespace zun::cli::test_support
