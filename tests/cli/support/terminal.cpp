#include "support/terminal.h"

#include <cstdlib>
#include <stdexcept>

#include <pty.h>
#include <termios.h>
#include <unistd.h>

namespace zun::cli::test_support {
namespace {

std::vector<char*> cStrings(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (std::string& s : strings) pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace

zun::test::ProcessResult runInTerminal(const std::vector<std::string>& arguments,
                                       const std::vector<std::string>& environment,
                                       unsigned short columns, bool rawOutput) {
  winsize size{};
  size.ws_row = 24;
  size.ws_col = columns;
  termios settings{};
  settings.c_iflag = ICRNL;
  settings.c_oflag = 0;  // no "\n" to "\r\n": bytes arrive as written
  settings.c_cflag = CS8 | CREAD;
  settings.c_lflag = 0;
  cfsetispeed(&settings, B38400);
  cfsetospeed(&settings, B38400);

  zun::test::ProcessOptions options;
  options.replaceEnvironment = environment;
  std::vector<std::string> argumentStrings = arguments;
  std::vector<std::string> environmentStrings = zun::test::childEnvironment(options);
  auto argv = cStrings(argumentStrings);
  auto envp = cStrings(environmentStrings);
  int master = -1;
  const pid_t pid = ::forkpty(&master, nullptr, rawOutput ? &settings : nullptr, &size);
  if (pid < 0) throw std::runtime_error("forkpty failed");
  if (pid == 0) {
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  return zun::test::awaitProcess(pid, master, -1, options.timeout);
}

std::string pathEntry() {
  const char* path = std::getenv("PATH");
  return std::string("PATH=") + (path ? path : "/usr/bin:/bin");
}

}  // namespace zun::cli::test_support
