/*
 * Creates and removes a scratch directory and offers small file helpers on std::filesystem and
 * iostreams. TempDir makes a unique directory with mkdtemp and removes it recursively on
 * destruction, first restoring owner permissions.
 */
#include "support/temp_dir.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace zun::test {

TempDir::TempDir() {
  // mkdtemp replaces the six X's in place, so the pattern must be a writable buffer.
  std::string pattern = "/tmp/zun-test-XXXXXX";
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed for " + pattern);
  path_ = std::filesystem::canonical(pattern).string();
}

TempDir::~TempDir() {
  // Only error_code overloads are used, so the destructor never throws and failures are ignored.
  std::error_code ignored;
  // Tests may leave read-only directories behind; make them writable first.
  for (auto it = std::filesystem::recursive_directory_iterator(
           path_, std::filesystem::directory_options::skip_permission_denied, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
    // Symlinks to directories are skipped so targets outside the tree keep their permissions;
    // owner_all is added, leaving other bits as they were.
    if (it->is_directory(ignored) && !it->is_symlink(ignored))
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ignored);
  }
  // The iterator visits only the contents, so the top directory is handled here.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(path_, ignored);
}

void writeFile(const std::string& path, const std::string& bytes) {
  std::filesystem::path p(path);
  // create_directories throws on failure, unlike the destructor's calls.
  if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot write " + path);
  out << bytes;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  // For a file that cannot be opened nothing is inserted and "" is returned.
  content << in.rdbuf();
  return content.str();
}

void makeDirectories(const std::string& path) { std::filesystem::create_directories(path); }

}  // namespace zun::test
