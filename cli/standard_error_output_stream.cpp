#include "standard_error_output_stream.h"

#include <cerrno>

#include <unistd.h>

#include "broken_pipe_guard.h"

namespace zun::cli {

void StandardErrorOutputStream::write(std::string_view text) {
  // A pipe without a reader must not end the process: the text is dropped.
  const BrokenPipeGuard guard;
  // A pipe may take a long text in pieces; keep going until all of it is out.
  while (!text.empty()) {
    const ssize_t written = ::write(STDERR_FILENO, text.data(), text.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return;
    }
    text.remove_prefix(static_cast<std::size_t>(written));
  }
}

}  // namespace zun::cli
