// A text sink on the process's standard error, unbuffered.
#pragma once

#include <string_view>

namespace zun::cli {

class StandardErrorOutputStream {
 public:
  // Hands all of `text` (UTF-8) to standard error before returning; nothing is
  // buffered or added. When standard error is closed or cannot be written (a
  // pipe without a reader included, which raises no SIGPIPE), the text is
  // dropped silently: there is nowhere left to report it.
  void write(std::string_view text);
};

}  // namespace zun::cli
