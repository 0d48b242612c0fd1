#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zun::test {

struct ProcessResult {
  int status = -1;      // exit status, or 128 + signal number
  std::string out;      // standard output
  std::string err;      // standard error
};

struct ProcessOptions {
  // Variables set (or, with std::nullopt, removed) on top of the test's own
  // environment.
  std::map<std::string, std::optional<std::string>> environment;
  std::optional<std::string> workingDirectory;
  std::string input;    // written to standard input, which is then closed
};

// Runs program with arguments (argument 0 is the program path itself unless
// given in arguments[0]) and waits for it, collecting both output streams.
ProcessResult runProcess(const std::string& program, const std::vector<std::string>& arguments,
                         const ProcessOptions& options = {});

}  // namespace zun::test
