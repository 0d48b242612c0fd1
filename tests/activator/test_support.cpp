/*
 * Starts the child processes and endpoints that the tests use. XvfbServer writes an authority file
 * with a random cookie, forks Xvfb with -displayfd, and reads the display number back over a pipe;
 * its destructor terminates the server and reaps it through waitWithin. runActivator hands its
 * work to the shared runProcess helper. The SIGALRM variant forks by hand, so it can change signal
 * state between fork and exec, then passes the pipes to awaitProcess. StoppableThread gives its
 * body the read end of a pipe, and stop writes one byte to that pipe before joining.
 */
#include "test_support.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace {

// Waits up to `limit` for `pid` to end; kills it when it does not.
int waitWithin(pid_t pid, std::chrono::milliseconds limit) {
  // Polls every 5 ms. Returns the exit code when the child exited normally, and -1 when it died by
  // a signal or had to be killed.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(pid, SIGKILL);
      // Reaps the killed child so that no zombie remains.
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The pointers point into `strings`, so they stay valid only while that vector lives unchanged.
// The trailing nullptr ends the list, as execv and execve require.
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
    // Each field is a two-byte big-endian length followed by its bytes: "MIT-MAGIC-COOKIE-1", 18
    // bytes, becomes 0x00 0x12 and then the name.
    entry += static_cast<char>(field.size() >> 8);
    entry += static_cast<char>(field.size() & 0xff);
    entry += field;
  };
  // The fields follow the Xauthority order: family, address, display number, authorization name,
  // data.
  entry += "\xff\xff";
  counted("");
  counted("");
  counted("MIT-MAGIC-COOKIE-1");
  counted(cookie);
  std::ofstream(path, std::ios::binary) << entry;
}

// The abstract-namespace address of local display ":N": the socket path that
// X clients try, after a leading NUL and without a trailing one.
std::pair<sockaddr_un, socklen_t> localDisplayAddress(const std::string& number) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string name = "/tmp/.X11-unix/X" + number;
  // The copy starts at sun_path + 1, so the zeroed first byte marks an abstract name. For number
  // "20000", the name has 21 bytes and the length is offsetof + 22.
  std::memcpy(address.sun_path + 1, name.data(), name.size());
  return {address, static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size())};
}

}  // namespace

LocalDisplayListener::LocalDisplayListener() {
  std::random_device random;
  // Far above the numbers that X servers pick for themselves.
  std::uniform_int_distribution<int> numbers(20000, 59999);
  // Tries up to 100 numbers and stops at the first that both binds and listens. A bind fails when
  // another socket already holds that name. When socket() fails, display_ stays empty.
  for (int attempt = 0; attempt < 100 && display_.empty(); ++attempt) {
    const std::string number = std::to_string(numbers(random));
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    const auto [address, length] = localDisplayAddress(number);
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0 && listen(fd, 8) == 0) {
      fd_ = fd;
      display_ = ":" + number;
    } else {
      close(fd);
    }
  }
}

LocalDisplayListener::~LocalDisplayListener() {
  if (fd_ >= 0) close(fd_);
}

int LocalDisplayListener::accept(std::chrono::milliseconds limit) const {
  pollfd readable{fd_, POLLIN, 0};
  // Returns -1 when there is no listener, on a timeout, or when poll fails.
  if (fd_ < 0 || poll(&readable, 1, static_cast<int>(limit.count())) != 1) return -1;
  return accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
}

int connectToLocalDisplay(const std::string& display) {
  // Keeps the text after the first ':', so ":5" gives "5". Without a colon, npos + 1 wraps to 0
  // and the whole string is kept.
  const std::string number = display.substr(display.find(':') + 1);
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const auto [abstract, abstractLength] = localDisplayAddress(number);
  // Tries the abstract name first, then falls back to the filesystem socket on the same fd.
  if (connect(fd, reinterpret_cast<const sockaddr*>(&abstract), abstractLength) == 0) return fd;
  sockaddr_un path{};
  path.sun_family = AF_UNIX;
  const std::string name = "/tmp/.X11-unix/X" + number;
  std::memcpy(path.sun_path, name.data(), name.size());
  if (connect(fd, reinterpret_cast<const sockaddr*>(&path), sizeof path) == 0) return fd;
  close(fd);
  return -1;
}

ProcessResult runActivator(const TempDir& dir, const std::vector<std::string>& arguments,
                           const EnvironmentChanges& changes, std::chrono::milliseconds timeout) {
  std::vector<std::string> argv{ACTIVATOR_PATH};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  zun::test::ProcessOptions options;
  options.environment = changes;
  // HOME is set after the caller's changes, so it overrides any HOME among them.
  options.environment["HOME"] = dir.path();
  options.timeout = timeout;
  return zun::test::runProcess(argv[0], argv, options);
}

ProcessResult runActivatorWithAlarmBlockedAndIgnored(const TempDir& dir,
                                                     const EnvironmentChanges& changes,
                                                     std::chrono::milliseconds timeout) {
  zun::test::ProcessOptions options;
  options.environment = changes;
  options.environment["HOME"] = dir.path();
  // Everything that execve needs is built before fork, so the child only makes system calls.
  std::vector<std::string> environment = zun::test::childEnvironment(options);
  std::vector<std::string> argv{ACTIVATOR_PATH};
  auto argvPointers = pointers(argv);
  auto environmentPointers = pointers(environment);
  int out[2];
  int err[2];
  if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  if (pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  const int devNull = open("/dev/null", O_RDONLY | O_CLOEXEC);

  const pid_t pid = fork();
  if (pid == 0) {
    sigset_t alarmOnly;
    sigemptyset(&alarmOnly);
    sigaddset(&alarmOnly, SIGALRM);
    // The signal is blocked first and then ignored. Both the blocked mask and the ignored
    // disposition survive execve, so the activator starts with both.
    sigprocmask(SIG_BLOCK, &alarmOnly, nullptr);
    signal(SIGALRM, SIG_IGN);
    dup2(devNull, STDIN_FILENO);
    dup2(out[1], STDOUT_FILENO);
    dup2(err[1], STDERR_FILENO);
    execve(argvPointers[0], argvPointers.data(), environmentPointers.data());
    _exit(127);
  }
  // The parent closes its write ends, even when fork failed, so reads see EOF once the child's
  // copies close.
  close(out[1]);
  close(err[1]);
  close(devNull);
  if (pid < 0) {
    close(out[0]);
    close(err[0]);
    throw std::runtime_error("fork failed");
  }
  return zun::test::awaitProcess(pid, out[0], err[0], timeout);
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
                       const std::filesystem::path& authorityFile, int screens) {
  std::random_device random;
  for (int i = 0; i < 16; ++i) cookie_ += static_cast<char>(random() & 0xff);
  writeAuthorityFile(authorityFile, cookie_);

  // Xvfb picks the lowest free display number itself and writes it to this pipe
  // once it accepts connections, which avoids racing other servers for a number.
  int ready[2];
  if (pipe2(ready, O_CLOEXEC) != 0) return;
  // F_DUPFD returns a descriptor of 3 or above without FD_CLOEXEC, so it survives execv. The
  // original close-on-exec end is then closed.
  const int announce = fcntl(ready[1], F_DUPFD, 3);  // inherited by Xvfb
  close(ready[1]);
  std::vector<std::string> argv{program.string(), "-displayfd", std::to_string(announce),
                                "-auth", authorityFile.string(), "-nolisten", "tcp"};
  for (int screen = 0; screen < screens; ++screen) {
    argv.insert(argv.end(), {"-screen", std::to_string(screen), "320x240x24"});
  }
  auto argvPointers = pointers(argv);
  const int devNull = open("/dev/null", O_RDWR | O_CLOEXEC);
  const pid_t testProcess = getpid();

  pid_ = fork();
  if (pid_ == 0) {
    // Not left behind when the test process dies before stopping it.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // Exits when the parent died before prctl took effect, because the death signal would then
    // never come.
    if (getppid() != testProcess) _exit(127);
    dup2(devNull, STDIN_FILENO);
    dup2(devNull, STDOUT_FILENO);
    dup2(devNull, STDERR_FILENO);
    execv(argvPointers[0], argvPointers.data());
    _exit(127);
  }
  // Once the parent's copy of the write end is closed, an Xvfb that exits without announcing gives
  // EOF and ends the loop below.
  close(announce);
  close(devNull);
  if (pid_ < 0) {
    close(ready[0]);
    return;
  }

  std::string number;
  pollfd readable{ready[0], POLLIN, 0};
  // Reads until a newline arrives, waiting at most 20 s for each chunk; "1\n" becomes ":1". With
  // no newline, or an empty number, display_ stays empty.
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
  // pid_ stays -1 when the pipe or fork failed.
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  waitWithin(pid_, std::chrono::seconds(5));
}

bool StoppableThread::start(std::function<void(int stopFd)> body) {
  if (pipe2(stop_, O_CLOEXEC) != 0) return false;
  thread_ = std::thread(std::move(body), stop_[0]);
  return true;
}

void StoppableThread::stop() {
  if (thread_.joinable()) {
    const char stop = 0;
    (void)!write(stop_[1], &stop, 1);
    thread_.join();
  }
  // Resets both ends to -1, so a second stop (the destructor's) closes nothing twice.
  for (int& fd : stop_) {
    if (fd >= 0) close(fd);
    fd = -1;
  }
}
