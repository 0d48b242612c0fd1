/*
 * Starts child programs with posix_spawn, with standard input on /dev/null or a pipe and outputs
 * on pipes or caller descriptors, and collects what they print until they end or a deadline kills
 * them. runProcess and startProcess build spawn file actions and hand them to spawnChild, which
 * adds the working directory, resets signal handling and takes the environment from
 * childEnvironment. runProcess then passes its pipe ends to exchange, which serves input and
 * outputs together and reaps the child; awaitProcess runs the same loop for children begun by
 * startProcess.
 */
#include "support/run_process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace zun::test {
namespace {

// An entry without '=' yields the whole string, since npos as the length takes the rest.
std::string nameOf(const std::string& entry) { return entry.substr(0, entry.find('=')); }

// The pointers stay valid only while `strings` lives unchanged, so callers keep both vectors alive
// across posix_spawn.
std::vector<char*> cStrings(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (std::string& s : strings) pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
}

struct Output {
  int fd;
  std::string* text;
};

// Feeds `input` to `inputFd` (unless -1), drains every output until end of
// input (EIO counts, as a terminal reports it), all together so that no pipe
// fills up, and reaps `pid`. Kills it when `timeout` passes first; after that,
// output still held open (by a grandchild, say) is waited for one more second
// at most.
ProcessResult exchange(pid_t pid, std::vector<int> outputFds, int inputFd, const std::string& input,
                       std::chrono::milliseconds timeout) {
  ProcessResult result;
  std::vector<Output> outputs;
  for (std::size_t index = 0; index < outputFds.size(); ++index) {
    // Position 0 fills out and position 1 fills err; negative descriptors, such as awaitProcess's
    // error of -1, are skipped.
    if (outputFds[index] >= 0) outputs.push_back({outputFds[index], index == 0 ? &result.out : &result.err});
  }
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  bool killed = false;
  auto killWhenLate = [&] {
    if (!killed && std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid, SIGKILL);
      killed = true;
    }
  };
  std::size_t written = 0;
  // Nonblocking, so a write that poll reported ready sends only what fits instead of blocking
  // while the outputs go unread.
  if (inputFd >= 0) fcntl(inputFd, F_SETFL, O_NONBLOCK);
  while (!outputs.empty() || inputFd >= 0) {
    std::vector<pollfd> fds;
    for (const Output& output : outputs) fds.push_back({output.fd, POLLIN, 0});
    // Input goes last so that fds.back() is its entry and fds index i matches outputs index i.
    if (inputFd >= 0) fds.push_back({inputFd, POLLOUT, 0});
    killWhenLate();
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // Before the kill, the wait is the time left plus one millisecond, so truncation to whole
    // milliseconds cannot make it return early; after the kill each wait is one second, and a wait
    // that times out ends the loop.
    const int ready = ::poll(fds.data(), fds.size(), killed ? 1000 : static_cast<int>(left.count()) + 1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0 || (ready == 0 && killed)) break;
    if (inputFd >= 0 && fds.back().revents != 0) {
      const ssize_t n = ::write(inputFd, input.data() + written, input.size() - written);
      if (n > 0) written += static_cast<std::size_t>(n);
      // A large input goes out over several writes, each resuming at `written`; EAGAIN or EINTR
      // just waits for the next POLLOUT, while any other error, such as EPIPE from a child that
      // closed its input, closes the pipe.
      if ((n < 0 && errno != EAGAIN && errno != EINTR) || written == input.size()) {
        ::close(inputFd);
        inputFd = -1;
      }
    }
    // Walks backwards so erasing an entry leaves the indexes still to visit pointing at their own
    // fds entries.
    for (std::size_t index = outputs.size(); index-- > 0;) {
      if (fds[index].revents == 0) continue;
      char buffer[65536];
      const ssize_t count = ::read(outputs[index].fd, buffer, sizeof buffer);
      if (count > 0) {
        outputs[index].text->append(buffer, static_cast<std::size_t>(count));
      } else if (count == 0 || errno != EINTR) {
        ::close(outputs[index].fd);
        // Reached on end of input or any read error other than EINTR; the descriptor is closed and
        // no longer polled.
        outputs.erase(outputs.begin() + static_cast<std::ptrdiff_t>(index));
      }
    }
  }
  // Descriptors left open by a break, from a poll failure or the extra second passing, are closed
  // so exchange always closes what it was given.
  for (const Output& output : outputs) ::close(output.fd);
  if (inputFd >= 0) ::close(inputFd);

  // A child that closed its outputs early still gets only the time left.
  int status = 0;
  for (;;) {
    // Before the kill it checks every 2 ms without blocking so the deadline can still fire; once
    // killed it blocks, as SIGKILL cannot be caught or ignored.
    const pid_t done = ::waitpid(pid, &status, killed ? 0 : WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) throw std::runtime_error("waitpid failed");
    killWhenLate();
    if (!killed) ::usleep(2000);
  }
  // Example: exit(3) gives status 3; the deadline's SIGKILL gives signal 9 and status 137.
  if (WIFEXITED(status)) {
    result.status = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
    result.status = 128 + result.signal;
  }
  return result;
}

}  // namespace

// Example: base {"A=1","B=2"} with options {A: "9", B: nullopt} gives {"A=9"}.
std::vector<std::string> childEnvironment(const ProcessOptions& options) {
  std::vector<std::string> base;
  if (options.replaceEnvironment) {
    base = *options.replaceEnvironment;
    // The sanitizer builds' settings reach the programs under test too.
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
      if (const char* value = std::getenv(name)) base.push_back(std::string(name) + "=" + value);
    }
  } else {
    for (char** entry = environ; *entry != nullptr; ++entry) base.push_back(*entry);
  }
  std::vector<std::string> environment;
  for (std::string& entry : base) {
    // Dropping overridden names first leaves one entry per overridden variable, so no stale value
    // sits beside the new one.
    if (!options.environment.contains(nameOf(entry))) environment.push_back(std::move(entry));
  }
  for (const auto& [name, value] : options.environment) {
    if (value) environment.push_back(name + "=" + *value);
  }
  return environment;
}

// No input; exchange closes both descriptors on every path that returns.
ProcessResult awaitProcess(pid_t pid, int output, int error, std::chrono::milliseconds timeout) {
  return exchange(pid, {output, error}, -1, "", timeout);
}

namespace {

// Spawns program with `actions` (to which it adds the working directory), in
// the environment of `options`, with default signal dispositions and no
// signal blocked whatever the test process has set, so that the child meets
// SIGPIPE as a user's shell would give it. Returns posix_spawn's result.
int spawnChild(pid_t& pid, const std::string& program, const std::vector<std::string>& arguments,
               const ProcessOptions& options, posix_spawn_file_actions_t& actions) {
  if (options.workingDirectory)
    posix_spawn_file_actions_addchdir_np(&actions, options.workingDirectory->c_str());

  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t all;
  sigfillset(&all);
  sigset_t none;
  sigemptyset(&none);
  // Both settings take effect only because the flags below name them.
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::vector<std::string> args = arguments;
  // With no arguments argv is just {program}, so argument 0 is the path as given.
  if (args.empty()) args.push_back(program);
  std::vector<std::string> environment = childEnvironment(options);
  auto argv = cStrings(args);
  auto envp = cStrings(environment);
  // posix_spawn returns an error number instead of setting errno, which is why callers pass rc to
  // strerror.
  const int rc = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), envp.data());
  posix_spawnattr_destroy(&attributes);
  return rc;
}

}  // namespace

ProcessResult runProcess(const std::string& program, const std::vector<std::string>& arguments,
                         const ProcessOptions& options) {
  // A child that exits before reading its input must not kill the test.
  std::signal(SIGPIPE, SIG_IGN);
  // inPipe stays {-1, -1} without input, so the later checks on its ends skip it.
  int outPipe[2], errPipe[2], inPipe[2] = {-1, -1};
  if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0 ||
      (!options.input.empty() && pipe2(inPipe, O_CLOEXEC) != 0))
    throw std::runtime_error("pipe failed");

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (options.input.empty()) {
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  } else {
    posix_spawn_file_actions_adddup2(&actions, inPipe[0], STDIN_FILENO);
  }
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, errPipe[1], STDERR_FILENO);

  pid_t pid = -1;
  const int rc = spawnChild(pid, program, arguments, options, actions);
  posix_spawn_file_actions_destroy(&actions);
  // The parent's copies of the child's ends must go: an open write end would keep the output pipes
  // from reaching end of input, and exchange would wait out the timeout.
  close(outPipe[1]);
  close(errPipe[1]);
  if (inPipe[0] >= 0) close(inPipe[0]);
  // Every remaining descriptor is closed before throwing so none leaks.
  if (rc != 0) {
    close(outPipe[0]);
    close(errPipe[0]);
    if (inPipe[1] >= 0) close(inPipe[1]);
    throw std::runtime_error("cannot start " + program + ": " + std::strerror(rc));
  }
  return exchange(pid, {outPipe[0], errPipe[0]}, inPipe[1], options.input, options.timeout);
}

StartedProcess startProcess(const std::string& program, const std::vector<std::string>& arguments,
                            const ProcessOptions& options, int standardOutput, int standardError) {
  // errPipe[1] starts as the caller's descriptor; pipe2 overwrites both ends only for a negative
  // one, so errPipe[0] >= 0 marks a pipe owned here.
  int errPipe[2] = {-1, standardError};
  if (standardError < 0 && pipe2(errPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, standardOutput, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, errPipe[1], STDERR_FILENO);

  pid_t pid = -1;
  const int rc = spawnChild(pid, program, arguments, options, actions);
  posix_spawn_file_actions_destroy(&actions);
  // Only the write end of an own pipe is closed; the caller's descriptors stay open.
  if (errPipe[0] >= 0) close(errPipe[1]);
  if (rc != 0) {
    if (errPipe[0] >= 0) close(errPipe[0]);
    throw std::runtime_error("cannot start " + program + ": " + std::strerror(rc));
  }
  // The caller passes pid and this read end to awaitProcess, which closes it and reaps the child.
  return {pid, errPipe[0]};
}

}  // namespace zun::test
