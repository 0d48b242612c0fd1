// A fresh directory under /tmp, removed with everything in it at the end of
// the test. /tmp is used directly (not $TMPDIR) so that socket paths inside it
// stay well below the 107-byte limit.
#pragma once

#include <string>

namespace zun::cli::test_support {

class TempDirectory {
 public:
  TempDirectory();
  ~TempDirectory();
  TempDirectory(const TempDirectory&) = delete;
  TempDirectory& operator=(const TempDirectory&) = delete;

  const std::string& path() const { return path_; }

  // "<path>/.ZUN/Client/zun-client-cli.sock", with its directories created,
  // for a client whose HOME is this directory.
  std::string clientSocketPath() const;

 private:
  std::string path_;
};

}  // namespace zun::cli::test_support
