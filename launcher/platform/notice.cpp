/*
 * Writes notices and log lines to standard error, unless the current Platform supplies its own
 * notice or systemLog handler, which then gets the text instead. Log lines start with the local
 * time to the millisecond, the program's short name and its process id.
 */
#include "platform/notice.h"

#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

#include "platform/platform.h"

namespace zun::platform {
namespace {

// One write per line, so lines of concurrent writers do not interleave.
void writeToStandardError(const std::string& text) {
  // Partial writes resume where they stopped and EINTR is retried; any other error or a
  // zero-length write gives up and drops the rest.
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(STDERR_FILENO, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

std::string timestamp() {
  timeval now;
  gettimeofday(&now, nullptr);
  tm local;
  localtime_r(&now.tv_sec, &local);
  char buffer[64];
  std::size_t length = std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S", &local);
  // strftime returns the length it wrote, so the milliseconds go right after it: tv_usec 123456
  // gives ".123".
  std::snprintf(buffer + length, sizeof buffer - length, ".%03d",
                static_cast<int>(now.tv_usec / 1000));
  return buffer;
}

}  // namespace

void displayNotice(const std::optional<std::string>& header, const std::string& text) {
  if (current().notice) {
    current().notice(header, text);
    return;
  }
  std::string notice = "zun-client notice:";
  if (header) notice += " " + *header;
  writeToStandardError(notice + "\n" + text + "\n");
}

void systemLog(const std::string& message) {
  if (current().systemLog) {
    current().systemLog(message);
    return;
  }
  std::string line = timestamp() + " " + program_invocation_short_name + "[" +
                     std::to_string(getpid()) + "] " + message;
  // The line is never empty, since the time stamp leads it; a message that already ends in "\n"
  // gets no second one.
  if (line.back() != '\n') line += '\n';
  writeToStandardError(line);
}

}  // namespace zun::platform
