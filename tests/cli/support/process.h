// Runs a program to completion and reports what it printed and how it ended.
#pragma once

#include <string>
#include <vector>

namespace zun::cli::test_support {

struct ProcessResult {
  std::string standardOutput;  // for a terminal run: everything the terminal showed
  std::string standardError;
  int exitStatus = -1;  // when the process exited
  int signal = 0;       // when a signal ended it (also after the time-out kill)
};

// Runs `arguments` (arguments[0] is the program's path) with `environment`
// plus any sanitizer options of the test's own environment, standard input from /dev/null, standard output and error
// captured through pipes (so neither is a terminal). Killed after 20 seconds.
ProcessResult runProcess(const std::vector<std::string>& arguments,
                         const std::vector<std::string>& environment);

// Runs `arguments` on a new pseudo-terminal of `columns` x 24 whose output
// processing is off, so its bytes arrive as the program wrote them; standard
// output and error both go to the terminal. `rawOutput` false keeps the
// terminal's usual settings (for interactive shells). Killed after 20 seconds.
ProcessResult runInTerminal(const std::vector<std::string>& arguments,
                            const std::vector<std::string>& environment,
                            unsigned short columns, bool rawOutput = true);

// The current PATH as a "PATH=..." entry, for environments of child programs.
std::string pathEntry();

}  // namespace zun::cli::test_support
