/*
 * Runs a child process and collects its results. posix_spawn starts the child with its three
 * standard streams dup'ed from pipes; a poll loop then writes the given input while reading stdout
 * and stderr at the same time; finally waitpid gives the status. The child's environment is the
 * parent's, with each entry in options set or removed, and argv falls back to the program path
 * alone.
 */
#include "support/run_process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cerrno>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace zun::test {
namespace {

// The parent environment goes into a map so overrides replace by name and nullopt removes a
// variable; entries without '=' are dropped, and the result comes out sorted by name.
std::vector<std::string> mergedEnvironment(const ProcessOptions& options) {
  std::map<std::string, std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string entry(*e);
    auto eq = entry.find('=');
    if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  for (const auto& [name, value] : options.environment) {
    if (value) env[name] = *value;
    else env.erase(name);
  }
  std::vector<std::string> result;
  for (const auto& [name, value] : env) result.push_back(name + "=" + value);
  return result;
}

}  // namespace

ProcessResult runProcess(const std::string& program, const std::vector<std::string>& arguments,
                         const ProcessOptions& options) {
  // A child that exits before reading its input must not kill the test.
  std::signal(SIGPIPE, SIG_IGN);
  int outPipe[2], errPipe[2], inPipe[2];
  // Every end is close-on-exec; dup2 clears that flag on descriptors 0 to 2, so the child keeps
  // only those three.
  if (pipe2(outPipe, O_CLOEXEC) || pipe2(errPipe, O_CLOEXEC) || pipe2(inPipe, O_CLOEXEC))
    throw std::runtime_error("pipe failed");

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, inPipe[0], 0);
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
  if (options.workingDirectory)
    posix_spawn_file_actions_addchdir_np(&actions, options.workingDirectory->c_str());

  std::vector<std::string> args = arguments;
  // Without arguments, argv[0] is the program path; otherwise arguments is used verbatim and must
  // supply argv[0] itself.
  if (args.empty()) args.push_back(program);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env = mergedEnvironment(options);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid;
  int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent closes the child's pipe ends; otherwise its own open write ends would keep reads
  // from ever seeing end-of-file.
  close(inPipe[0]);
  close(outPipe[1]);
  close(errPipe[1]);
  if (rc != 0) {
    close(inPipe[1]);
    close(outPipe[0]);
    close(errPipe[0]);
    throw std::runtime_error("cannot start " + program + ": " + std::strerror(rc));
  }

  // Feed the input and drain both outputs together so that no pipe fills up.
  // poll ignores negative descriptors, so a closed stream is just set to -1.
  ProcessResult result;
  std::size_t written = 0;
  // Index 0 is stdout, index 1 is stderr, and index 2 is the child's stdin.
  pollfd fds[3] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}, {inPipe[1], POLLOUT, 0}};
  if (options.input.empty()) {
    // With no input, stdin is closed at once, so the child reads end-of-file immediately.
    close(fds[2].fd);
    fds[2].fd = -1;
  } else {
    // Non-blocking, so a partial write returns and the loop can go back to draining outputs.
    fcntl(fds[2].fd, F_SETFL, O_NONBLOCK);
  }
  while (fds[0].fd >= 0 || fds[1].fd >= 0 || fds[2].fd >= 0) {
    if (poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      // POLLHUP and POLLERR also trigger a read, so any remaining data is drained and the
      // zero-length read then closes the stream.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buffer[65536];
      ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        (i == 0 ? result.out : result.err).append(buffer, n);
      } else if (n == 0 || errno != EINTR) {
        close(fds[i].fd);
        fds[i].fd = -1;
      }
    }
    if (fds[2].fd >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
      ssize_t n = write(fds[2].fd, options.input.data() + written, options.input.size() - written);
      if (n > 0) written += n;
      // Stdin is closed once all input is written or on a hard error, such as EPIPE after the
      // child has exited (SIGPIPE is ignored above).
      if ((n < 0 && errno != EAGAIN && errno != EINTR) || written == options.input.size()) {
        close(fds[2].fd);
        fds[2].fd = -1;
      }
    }
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
  // A child killed by a signal reports 128 plus its number, so SIGKILL gives 137.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

}  // namespace zun::test
