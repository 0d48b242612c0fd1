#include "test_support.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace {

// Waits up to `limit` for `pid` to end; kills it when it does not.
int waitWithin(pid_t pid, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> result;
  for (auto& s : strings) result.push_back(s.data());
  result.push_back(nullptr);
  return result;
}

// One authority entry for every display of every host (family "wild").
void writeAuthorityFile(const std::filesystem::path& path, const std::string& cookie) {
  std::string entry;
  auto counted = [&entry](const std::string& field) {
    entry += static_cast<char>(field.size() >> 8);
    entry += static_cast<char>(field.size() & 0xff);
    entry += field;
  };
  entry += "\xff\xff";
  counted("");
  counted("");
  counted("MIT-MAGIC-COOKIE-1");
  counted(cookie);
  std::ofstream(path, std::ios::binary) << entry;
}

}  // namespace

ProcessResult runActivator(const TempDir& dir, const std::vector<std::string>& arguments,
                           const EnvironmentChanges& changes) {
  std::vector<std::string> argv{ACTIVATOR_PATH};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  zun::test::ProcessOptions options;
  options.environment = changes;
  options.environment["HOME"] = dir.path();
  options.timeout = std::chrono::seconds(20);
  return zun::test::runProcess(argv[0], argv, options);
}

std::optional<std::filesystem::path> XvfbServer::find() {
  const char* path = std::getenv("PATH");
  std::istringstream directories(path != nullptr ? path : "/usr/bin:/bin");
  for (std::string directory; std::getline(directories, directory, ':');) {
    const auto candidate = std::filesystem::path(directory) / "Xvfb";
    if (!directory.empty() && access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

XvfbServer::XvfbServer(const std::filesystem::path& program,
                       const std::filesystem::path& authorityFile) {
  std::random_device random;
  for (int i = 0; i < 16; ++i) cookie_ += static_cast<char>(random() & 0xff);
  writeAuthorityFile(authorityFile, cookie_);

  // Xvfb picks the lowest free display number itself and writes it to this pipe
  // once it accepts connections, which avoids racing other servers for a number.
  int ready[2];
  if (pipe2(ready, O_CLOEXEC) != 0) return;
  const int announce = fcntl(ready[1], F_DUPFD, 3);  // inherited by Xvfb
  close(ready[1]);
  std::vector<std::string> argv{program.string(), "-displayfd", std::to_string(announce),
                                "-auth", authorityFile.string(), "-nolisten", "tcp",
                                "-screen", "0", "320x240x24"};
  auto argvPointers = pointers(argv);
  const int devNull = open("/dev/null", O_RDWR | O_CLOEXEC);
  const pid_t testProcess = getpid();

  pid_ = fork();
  if (pid_ == 0) {
    // Not left behind when the test process dies before stopping it.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != testProcess) _exit(127);
    dup2(devNull, STDIN_FILENO);
    dup2(devNull, STDOUT_FILENO);
    dup2(devNull, STDERR_FILENO);
    execv(argvPointers[0], argvPointers.data());
    _exit(127);
  }
  close(announce);
  close(devNull);
  if (pid_ < 0) {
    close(ready[0]);
    return;
  }

  std::string number;
  pollfd readable{ready[0], POLLIN, 0};
  while (number.find('\n') == std::string::npos && poll(&readable, 1, 20000) == 1) {
    char buffer[32];
    const ssize_t n = read(ready[0], buffer, sizeof buffer);
    if (n <= 0) break;
    number.append(buffer, static_cast<size_t>(n));
  }
  close(ready[0]);
  if (const auto end = number.find('\n'); end != std::string::npos && end > 0) {
    display_ = ":" + number.substr(0, end);
  }
}

XvfbServer::~XvfbServer() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  waitWithin(pid_, std::chrono::seconds(5));
}
