#include "standard_output.h"

#include <cerrno>
#include <cstdio>

#include <stdio_ext.h>

#include "broken_pipe_guard.h"

namespace zun::cli {

std::string describe(const OutputError&) {
  return "The operation couldn't be completed. (OutputError error 0.)";
}

std::string outputFailureLine(const OutputError& error) {
  return "ZUN Client CLI failed to write output: " + describe(error);
}

std::optional<OutputError> writeStandardOutput(std::string_view text) {
  // The flush at exit would drop a failure without a word, and a pipe without
  // a reader would end the process through SIGPIPE there.
  const BrokenPipeGuard guard;
  errno = 0;
  if (std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && std::fflush(stdout) == 0) {
    return std::nullopt;
  }
  const int code = errno;
  // Whatever stdio may still hold must not be tried again by the flush at
  // exit, outside the guard.
  __fpurge(stdout);
  return OutputError{code};
}

}  // namespace zun::cli
