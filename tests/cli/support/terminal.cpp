#include "support/terminal.h"

#include <csignal>
#include <cstdlib>
#include <stdexcept>

#include <fcntl.h>
#include <pty.h>
#include <spawn.h>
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

// Output processing off: no "\n" to "\r\n", so bytes arrive as written.
termios rawOutputSettings() {
  termios settings{};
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
  size.ws_row = 24;
  size.ws_col = columns;
  return size;
}

struct Started {
  pid_t pid;
  int standardError;  // the read end of the pipe on the child's standard error, or -1
};

// Starts `arguments` with standard output on `standardOutput`, standard error
// on `standardError` or, for -1, a new pipe, and standard input on /dev/null,
// with default signal dispositions and an empty signal mask.
Started startWithStandardOutput(const std::vector<std::string>& arguments,
                                const std::vector<std::string>& environment, int standardOutput,
                                int standardError = -1) {
  int errPipe[2] = {-1, standardError};
  if (standardError < 0 && ::pipe2(errPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, standardOutput, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, errPipe[1], STDERR_FILENO);

  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t all;
  sigfillset(&all);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  zun::test::ProcessOptions options;
  options.replaceEnvironment = environment;
  std::vector<std::string> argumentStrings = arguments;
  std::vector<std::string> environmentStrings = zun::test::childEnvironment(options);
  auto argv = cStrings(argumentStrings);
  auto envp = cStrings(environmentStrings);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (errPipe[0] >= 0) ::close(errPipe[1]);
  if (rc != 0) {
    if (errPipe[0] >= 0) ::close(errPipe[0]);
    throw std::runtime_error("cannot start " + arguments.front());
  }
  return {pid, errPipe[0]};
}

}  // namespace

zun::test::ProcessResult runInTerminal(const std::vector<std::string>& arguments,
                                       const std::vector<std::string>& environment,
                                       unsigned short columns, bool rawOutput) {
  winsize size = terminalSize(columns);
  termios settings = rawOutputSettings();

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
  Started started{-1, -1};
  try {
    started = startWithStandardOutput(arguments, environment, slave);
  } catch (...) {
    ::close(master);
    ::close(slave);
    throw;
  }
  // Only the child may hold the terminal now, so the master reports the end
  // of its output once the child is gone.
  ::close(slave);
  return zun::test::awaitProcess(started.pid, master, started.standardError,
                                 zun::test::ProcessOptions{}.timeout);
}

zun::test::ProcessResult runWithStandardOutput(const std::vector<std::string>& arguments,
                                               const std::vector<std::string>& environment,
                                               int standardOutput, int standardError) {
  const Started started =
      startWithStandardOutput(arguments, environment, standardOutput, standardError);
  return zun::test::awaitProcess(started.pid, -1, started.standardError,
                                 zun::test::ProcessOptions{}.timeout);
}

std::string pathEntry() {
  const char* path = std::getenv("PATH");
  return std::string("PATH=") + (path ? path : "/usr/bin:/bin");
}

}  // namespace zun::cli::test_support
