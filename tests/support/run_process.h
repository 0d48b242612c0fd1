// Runs a child program to completion and reports what it printed and how it
// ended. Every run has a time limit, so no test can hang.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zun::test {

struct ProcessResult {
  int status = -1;  // exit status, or 128 + signal number
  int signal = 0;   // the signal that ended it (also after the time-out kill), else 0
  std::string out;  // standard output (for a terminal run: everything it showed)
  std::string err;  // standard error
};

struct ProcessOptions {
  // Variables set (or, with std::nullopt, removed) on top of the base
  // environment.
  std::map<std::string, std::optional<std::string>> environment{};
  // The base environment: the test's own unless this replaces it. Sanitizer
  // settings (ASAN_OPTIONS, UBSAN_OPTIONS, LSAN_OPTIONS) of the test's own
  // environment are kept in a replaced one too.
  std::optional<std::vector<std::string>> replaceEnvironment{};
  std::optional<std::string> workingDirectory{};
  // Written to standard input, which is then closed; standard input is
  // /dev/null when this is empty.
  std::string input{};
  // The child is killed (SIGKILL) when it runs longer.
  std::chrono::milliseconds timeout = std::chrono::seconds(60);
};

// Runs program with arguments (the whole argument vector, argument 0
// included; just the program path when empty) as a direct child with default
// signal dispositions, and waits for it, collecting both output streams.
ProcessResult runProcess(const std::string& program, const std::vector<std::string>& arguments,
                         const ProcessOptions& options = {});

// For helpers that start a child in their own way (e.g. on a pseudo-terminal):
// the environment runProcess would give it under `options`.
std::vector<std::string> childEnvironment(const ProcessOptions& options);

// A child started by startProcess: its pid, and the read end of the pipe on
// its standard error, or -1 when the caller gave a descriptor for it.
struct StartedProcess {
  pid_t pid;
  int standardError;
};

// Starts program as runProcess does (its environment, working directory and
// signal dispositions; standard input /dev/null; options.input and
// options.timeout unused), with standard output on `standardOutput` and
// standard error on `standardError` or, for -1, a new pipe. The given
// descriptors stay the caller's. Finish with awaitProcess.
StartedProcess startProcess(const std::string& program, const std::vector<std::string>& arguments,
                            const ProcessOptions& options, int standardOutput,
                            int standardError = -1);

// Reads `output` (and `error`, unless -1) until end of input, killing `pid`
// when `timeout` passes first, then reaps it. Closes the descriptors.
ProcessResult awaitProcess(pid_t pid, int output, int error, std::chrono::milliseconds timeout);

}  // namespace zun::test
