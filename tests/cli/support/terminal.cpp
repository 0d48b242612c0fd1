/*
 * Starts programs with chosen standard streams: entirely on a pseudo-terminal, with only standard
 * output on one, or on descriptors the caller supplies. Each runner builds its terminal settings
 * and size from the helpers below and its options from optionsWith, then starts the child. It then
 * passes the pid and the descriptors to read to zun::test::awaitProcess, with -1 for a stream that
 * is not read here. unwritableOutput and pathEntry prepare inputs for these runners.
 */
#include "support/terminal.h"

#include <cstdlib>
#include <stdexcept>

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

namespace zun::cli::test_support {
namespace {

// The pointers point into the strings' buffers, so the caller keeps its vectors alive until
// execve; this is why runInTerminal makes non-const copies.
std::vector<char*> cStrings(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (std::string& s : strings) pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
}

// Output processing off: no "\n" to "\r\n", so bytes arrive as written.
termios rawOutputSettings() {
  termios settings{};
  // Input maps CR to NL, and the local modes are off, so nothing typed is echoed back into the
  // captured output.
  settings.c_iflag = ICRNL;
  settings.c_oflag = 0;
  settings.c_cflag = CS8 | CREAD;
  settings.c_lflag = 0;
  cfsetispeed(&settings, B38400);
  cfsetospeed(&settings, B38400);
  return settings;
}

winsize terminalSize(unsigned short columns) {
  winsize size{};
  // The row count is fixed at 24; only the width varies, for example 40 or 80 columns for the help
  // screens.
  size.ws_row = 24;
  size.ws_col = columns;
  return size;
}

// The options a started program gets: `environment` (plus the test's
// sanitizer settings) and the usual time-out.
zun::test::ProcessOptions optionsWith(const std::vector<std::string>& environment) {
  zun::test::ProcessOptions options;
  // Only replaceEnvironment is set. Every other option keeps its default, including the timeout
  // the runners pass on to awaitProcess.
  options.replaceEnvironment = environment;
  return options;
}

}  // namespace

zun::test::ProcessResult runInTerminal(const std::vector<std::string>& arguments,
                                       const std::vector<std::string>& environment,
                                       unsigned short columns, bool rawOutput) {
  winsize size = terminalSize(columns);
  termios settings = rawOutputSettings();

  const zun::test::ProcessOptions options = optionsWith(environment);
  std::vector<std::string> argumentStrings = arguments;
  // Everything is built before forkpty, so the child only has to call execve and _exit.
  std::vector<std::string> environmentStrings = zun::test::childEnvironment(options);
  auto argv = cStrings(argumentStrings);
  auto envp = cStrings(environmentStrings);
  int master = -1;
  // Passing null settings keeps the pseudo-terminal's defaults when rawOutput is false.
  const pid_t pid = ::forkpty(&master, nullptr, rawOutput ? &settings : nullptr, &size);
  if (pid < 0) throw std::runtime_error("forkpty failed");
  if (pid == 0) {
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  // The master is the only descriptor read. Standard error gets -1, since both streams share the
  // terminal.
  return zun::test::awaitProcess(pid, master, -1, options.timeout);
}

zun::test::ProcessResult runWithTerminalOnStandardOutput(
    const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
    unsigned short columns) {
  winsize size = terminalSize(columns);
  termios settings = rawOutputSettings();
  int master = -1;
  int slave = -1;
  if (::openpty(&master, &slave, nullptr, &settings, &size) != 0) {
    throw std::runtime_error("openpty failed");
  }
  ::fcntl(master, F_SETFD, FD_CLOEXEC);
  ::fcntl(slave, F_SETFD, FD_CLOEXEC);
  const zun::test::ProcessOptions options = optionsWith(environment);
  zun::test::StartedProcess started{-1, -1};
  try {
    // arguments.front() is the program path. If starting fails, both terminal ends are closed
    // before the exception is rethrown.
    started = zun::test::startProcess(arguments.front(), arguments, options, slave);
  } catch (...) {
    ::close(master);
    ::close(slave);
    throw;
  }
  // Only the child may hold the terminal now, so the master reports the end
  // of its output once the child is gone.
  ::close(slave);
  // started.standardError is read alongside the master.
  return zun::test::awaitProcess(started.pid, master, started.standardError, options.timeout);
}

zun::test::ProcessResult runWithStandardOutput(const std::vector<std::string>& arguments,
                                               const std::vector<std::string>& environment,
                                               int standardOutput, int standardError) {
  const zun::test::ProcessOptions options = optionsWith(environment);
  // standardOutput goes to startProcess as given and is not closed here.
  const zun::test::StartedProcess started =
      zun::test::startProcess(arguments.front(), arguments, options, standardOutput, standardError);
  // Passes -1 for the output descriptor: nothing is read from standard output, which the caller
  // owns.
  return zun::test::awaitProcess(started.pid, -1, started.standardError, options.timeout);
}

std::string pathEntry() {
  const char* path = std::getenv("PATH");
  return std::string("PATH=") + (path ? path : "/usr/bin:/bin");
}

int unwritableOutput(bool fullDevice) {
  // Every write to /dev/full fails with ENOSPC.
  if (fullDevice) return ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return -1;
  ::close(ends[0]);
  return ends[1];
}

}  // namespace zun::cli::test_support
