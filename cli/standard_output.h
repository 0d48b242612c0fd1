// Standard output for what the client prints there (a reply's payload, the
// help screen, a completion script), written so that a failure is seen.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zun::cli {

// Standard output refused the text: its write or flush failed, leaving errno
// `code` (ENOSPC on a full device, EPIPE on a pipe nobody reads). Like the
// transport's errors, it is shown by its type only.
struct OutputError {
  std::int64_t code;
};

// "The operation couldn't be completed. (OutputError error 0.)"
std::string describe(const OutputError& error);

// "ZUN Client CLI failed to write output: " and the description, without a
// line feed.
std::string outputFailureLine(const OutputError& error);

// Writes and flushes `text` on stdio's standard output now, so that a failure
// is seen here rather than lost in the flush at exit. Never raises SIGPIPE,
// whatever the process's disposition. After a failure nothing of `text` is
// left in stdio's buffer to be tried again at exit.
std::optional<OutputError> writeStandardOutput(std::string_view text);

}  // namespace zun::cli
