// Runs a program on a pseudo-terminal, for what the client shows a user.
#pragma once

#include <string>
#include <vector>

#include "support/run_process.h"

namespace zun::cli::test_support {

// Runs `arguments` (arguments[0] is the program's path) with `environment`
// plus any sanitizer options of the test's own environment, on a new
// pseudo-terminal of `columns` x 24 whose output processing is off, so its
// bytes arrive as the program wrote them; standard output and error both go to
// the terminal (the result's `out`). `rawOutput` false keeps the terminal's
// usual settings (for interactive shells). Killed after the usual time-out.
zun::test::ProcessResult runInTerminal(const std::vector<std::string>& arguments,
                                       const std::vector<std::string>& environment,
                                       unsigned short columns, bool rawOutput = true);

// The current PATH as a "PATH=..." entry, for environments of child programs.
std::string pathEntry();

}  // namespace zun::cli::test_support
