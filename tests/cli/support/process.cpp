/*
 * Starts a program either on pipes or on a pseudo-terminal, then collects what it prints and how
 * it ends. Both runners build argv and envp with cStrings, using the caller's environment extended
 * by withSanitizerOptions. They then hand the child's pid and read descriptors to drain, which
 * reads until every descriptor ends or the time limit kills the child. Only after that do they
 * call collectStatus to reap it. Reading before waiting matters: a child blocked on a full pipe
 * would never exit.
 */
#include "process.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace zun::cli::test_support {
namespace {

// One deadline covers the whole of a drain call; once it passes, the child gets SIGKILL.
constexpr auto kTimeLimit = std::chrono::seconds(20);

// The sanitizer builds' settings reach the programs under test too.
std::vector<std::string> withSanitizerOptions(std::vector<std::string> environment) {
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
    if (const char* value = std::getenv(name)) environment.push_back(std::string(name) + "=" + value);
  }
  return environment;
}

std::vector<char*> cStrings(const std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  // The pointers alias the strings' buffers, so `strings` must outlive the returned vector. The
  // trailing null ends the argv or envp array.
  for (const std::string& s : strings) pointers.push_back(const_cast<char*>(s.c_str()));
  pointers.push_back(nullptr);
  return pointers;
}

// Reads every fd until end of input (EIO counts, as a terminal reports it),
// appending to its sink; kills `pid` when the time limit passes first.
void drain(pid_t pid, std::vector<std::pair<int, std::string*>> sources) {
  const auto deadline = std::chrono::steady_clock::now() + kTimeLimit;
  bool killed = false;
  while (!sources.empty()) {
    std::vector<pollfd> fds;
    for (const auto& source : sources) fds.push_back({source.first, POLLIN, 0});
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 && !killed) {
      ::kill(pid, SIGKILL);
      killed = true;
    }
    // Waits at most for the time left. After the kill, each round waits one more second for the
    // remaining output to end.
    const int ready = ::poll(fds.data(), fds.size(), killed ? 1000 : static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    // After the kill, a poll that times out or fails ends the loop, and the descriptors still open
    // are closed below.
    if (ready <= 0 && killed) break;
    // Walks backwards so that erasing an entry leaves the lower indices of fds and sources still
    // matching.
    for (std::size_t index = fds.size(); index-- > 0;) {
      if (fds[index].revents == 0) continue;
      char buffer[4096];
      const ssize_t count = ::read(fds[index].fd, buffer, sizeof buffer);
      if (count > 0) {
        sources[index].second->append(buffer, static_cast<std::size_t>(count));
      } else if (count == 0 || errno != EINTR) {
        ::close(fds[index].fd);
        // Any revents, including POLLHUP or POLLERR, leads to a read. A result of 0, or an error
        // other than EINTR, ends that source; this covers the EIO a pseudo-terminal master gives
        // once the child's side closes.
        sources.erase(sources.begin() + static_cast<std::ptrdiff_t>(index));
      }
    }
  }
  for (const auto& source : sources) ::close(source.first);
}

void collectStatus(pid_t pid, ProcessResult& result) {
  int status = 0;
  // Retries only when interrupted. Reaping happens after drain, so the status is still there to
  // collect.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child that ended satisfies exactly one of these two checks; the other field keeps its
  // default of -1 or 0.
  if (WIFEXITED(status)) result.exitStatus = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
}

}  // namespace

ProcessResult runProcess(const std::vector<std::string>& arguments,
                         const std::vector<std::string>& environment) {
  int out[2];
  int err[2];
  // O_CLOEXEC keeps the parent's pipe ends out of the child. The dup2 actions give the child its
  // own copies on descriptors 1 and 2, and those copies stay open across exec.
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);

  // The child starts with default signal dispositions whatever the test
  // process has set, so it meets SIGPIPE as a user's shell would give it.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t all;
  sigfillset(&all);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setsigmask(&attributes, &none);
  // These flags make the two attribute settings above take effect; without them posix_spawn
  // ignores setsigdefault and setsigmask.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  const std::vector<std::string> fullEnvironment = withSanitizerOptions(environment);
  auto argv = cStrings(arguments);
  auto envp = cStrings(fullEnvironment);
  pid_t pid = 0;
  const int spawnError =
      ::posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
  // Closing the parent's write ends below is what lets drain see end of input once the child is
  // done. On a spawn failure, the read ends are closed too.
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(out[1]);
  ::close(err[1]);
  if (spawnError != 0) {
    ::close(out[0]);
    ::close(err[0]);
    throw std::runtime_error("cannot start " + arguments.at(0));
  }

  ProcessResult result;
  // Both pipes are polled together, so a child that fills one of them while the test waits on the
  // other cannot stall.
  drain(pid, {{out[0], &result.standardOutput}, {err[0], &result.standardError}});
  collectStatus(pid, result);
  return result;
}

ProcessResult runInTerminal(const std::vector<std::string>& arguments,
                            const std::vector<std::string>& environment, unsigned short columns,
                            bool rawOutput) {
  winsize size{};
  size.ws_row = 24;
  size.ws_col = columns;
  termios settings{};
  // Only input maps CR to NL. Local modes are off, so there is no echo or line editing.
  settings.c_iflag = ICRNL;
  settings.c_oflag = 0;  // no "\n" to "\r\n": bytes arrive as written
  settings.c_cflag = CS8 | CREAD;
  settings.c_lflag = 0;
  cfsetispeed(&settings, B38400);
  cfsetospeed(&settings, B38400);

  const std::vector<std::string> fullEnvironment = withSanitizerOptions(environment);
  auto argv = cStrings(arguments);
  auto envp = cStrings(fullEnvironment);
  int master = -1;
  // Null settings leave the pseudo-terminal with its defaults, which include output processing.
  const pid_t pid = ::forkpty(&master, nullptr, rawOutput ? &settings : nullptr, &size);
  if (pid < 0) throw std::runtime_error("forkpty failed");
  // The child calls only execve and then _exit. Exit status 127 marks a program that could not
  // start.
  if (pid == 0) {
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ProcessResult result;
  // The master carries both output streams, and drain treats its EIO at the child's exit as end of
  // input.
  drain(pid, {{master, &result.standardOutput}});
  collectStatus(pid, result);
  return result;
}

std::string pathEntry() {
  const char* path = std::getenv("PATH");
  // Falls back to a fixed search path when PATH is unset.
  return std::string("PATH=") + (path ? path : "/usr/bin:/bin");
}

}  // namespace zun::cli::test_support
