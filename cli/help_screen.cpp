/*
 * Builds the help screen as one string: a usage line, an ARGUMENTS section for positional elements
 * and an OPTIONS section for all others plus the help flag. Each entry puts a two-space-indented
 * label before help text that starts at the help column and wraps to the width left over.
 */
#include "help_screen.h"

#include <algorithm>
#include <vector>

#include <sys/ioctl.h>
#include <unistd.h>

#include "command_elements.h"

namespace zun::cli {
namespace {

constexpr int kFallbackWidth = 80;

std::vector<std::string> wrapped(std::string_view text, std::size_t room) {
  std::vector<std::string> lines;
  std::string line;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find(' ', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view word = text.substr(start, end - start);
    // An empty line takes the word whatever its length, so a word wider than the room stands
    // alone.
    if (line.empty()) {
      line = word;
    } else if (line.size() + 1 + word.size() <= room) {
      line += ' ';
      line += word;
    } else {
      lines.push_back(line);
      line = word;
    }
    start = end + 1;
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

void appendEntry(std::string& screen, std::string_view label, std::string_view help, int width) {
  const std::string indent(kHelpTextColumn, ' ');
  // At width 80 the room is 54 columns. Widths of 26 or less clamp to 1, so each word gets its own
  // line.
  const std::size_t room = static_cast<std::size_t>(std::max(width - kHelpTextColumn, 1));
  const std::vector<std::string> lines = wrapped(help, room);

  std::string head = "  ";
  head += label;
  std::size_t next = 0;
  // A label reaching the help column gets a line to itself, and all its text goes on indented
  // lines below.
  if (head.size() >= static_cast<std::size_t>(kHelpTextColumn) || lines.empty()) {
    screen += head + "\n";
  } else {
    head.resize(kHelpTextColumn, ' ');
    screen += head + lines[next++] + "\n";
  }
  for (; next < lines.size(); ++next) screen += indent + lines[next] + "\n";
}

}  // namespace

std::string helpScreen(int width) {
  std::string screen = "USAGE: " + synopsis() + "\n\n";

  std::string arguments;
  std::string options;
  for (const CommandElement& element : kCommandElements) {
    std::string& section = element.kind == ElementKind::positional ? arguments : options;
    appendEntry(section, helpLabel(element), element.help, width);
  }
  appendEntry(options, "-h, --help", "Show help information.", width);

  if (!arguments.empty()) screen += "ARGUMENTS:\n" + arguments + "\n";
  screen += "OPTIONS:\n" + options;
  return screen;
}

int terminalWidth() {
  winsize size{};
  // The call fails when standard output is no terminal.
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return kFallbackWidth;
  return size.ws_col;
}

}  // namespace zun::cli
