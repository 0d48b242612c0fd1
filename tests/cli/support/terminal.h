// Runs a program with chosen standard streams: on a pseudo-terminal, for what
// the client shows a user, or with standard output on a descriptor the test
// prepared (a full device, a pipe nobody reads).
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

// As runInTerminal, but only standard output is the terminal (the result's
// `out`): standard error is a pipe (`err`) and standard input /dev/null.
zun::test::ProcessResult runWithTerminalOnStandardOutput(
    const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
    unsigned short columns);

// Runs `arguments` with standard output on `standardOutput`, which stays the
// caller's to close; standard error is a pipe (the result's `err`), or
// `standardError` when one is given, and standard input /dev/null. The
// program starts with default signal dispositions and no signal blocked,
// whatever the test process has set, so a write to a pipe without a reader
// raises SIGPIPE in it as it would under a shell.
zun::test::ProcessResult runWithStandardOutput(const std::vector<std::string>& arguments,
                                               const std::vector<std::string>& environment,
                                               int standardOutput, int standardError = -1);

// A descriptor that refuses every write, for standard output: /dev/full when
// `fullDevice`, else the write end of a pipe whose reader is gone. The caller
// closes it; -1 when it cannot be made.
int unwritableOutput(bool fullDevice);

// The current PATH as a "PATH=..." entry, for environments of child programs.
std::string pathEntry();

}  // namespace zun::cli::test_support
