/*
 * Checks that path is an executable regular file, starts it with posix_spawn (path as argument 0,
 * the launcher's environment), then waits for it and folds its wait status into one number.
 */
#include "platform/child_process.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/exception.h"

extern char** environ;

namespace zun::platform {

int runChildProcess(const std::string& path, const std::vector<std::string>& arguments) {
  struct stat info;
  // A missing, non-regular or non-executable path raises kInvalidLaunchPathException here, before
  // anything is spawned.
  if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || access(path.c_str(), X_OK) != 0)
    raise(kInvalidLaunchPathException, "launch path not accessible: " + path);

  std::vector<std::string> args = arguments;
  args.insert(args.begin(), path);
  std::vector<char*> argv;
  for (auto& argument : args) argv.push_back(argument.data());
  argv.push_back(nullptr);

  pid_t pid;
  int error = posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv.data(), environ);
  if (error != 0)
    raise(kInvalidLaunchPathException, "cannot start " + path + ": " + std::strerror(error));

  int status = 0;
  // Waiting resumes after an interrupting signal; any other waitpid failure returns -1.
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  // A child ended by signal 9 returns 9, the same as one that exited with status 9.
  if (WIFSIGNALED(status)) return WTERMSIG(status);
  return WEXITSTATUS(status);
}

}  // namespace zun::platform
