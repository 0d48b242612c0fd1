// Scoped temporary directories and small file helpers for tests.
#pragma once

#include <string>

namespace zun::test {

// A fresh directory directly under /tmp (not $TMPDIR, so that socket paths
// inside it stay well below the 107-byte limit), given by its canonical path.
// Removed with everything in it when the object goes away, even where a test
// made subdirectories read-only.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // path() + "/" + relative
  std::string operator/(const std::string& relative) const { return path_ + "/" + relative; }

 private:
  std::string path_;
};

// Writes bytes to path, creating missing parent directories.
void writeFile(const std::string& path, const std::string& bytes);
// The whole file, or "" when it cannot be read.
std::string readFile(const std::string& path);
// mkdir -p
void makeDirectories(const std::string& path);

}  // namespace zun::test
