/*
 * Blocks SIGPIPE while the guard lives, so a write to a closed pipe fails with EPIPE instead of
 * ending the process; the destructor consumes any SIGPIPE raised meanwhile, then restores the
 * previous mask.
 */
#include "broken_pipe_guard.h"

#include <cerrno>
#include <ctime>

#include <pthread.h>

namespace zun::cli {
namespace {

sigset_t brokenPipeOnly() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGPIPE);
  return set;
}

bool brokenPipePending() {
  sigset_t pending;
  sigpending(&pending);
  return sigismember(&pending, SIGPIPE) == 1;
}

}  // namespace

BrokenPipeGuard::BrokenPipeGuard() {
  const sigset_t brokenPipe = brokenPipeOnly();
  pthread_sigmask(SIG_BLOCK, &brokenPipe, &previousMask_);
  alreadyPending_ = brokenPipePending();
}

BrokenPipeGuard::~BrokenPipeGuard() {
  // A SIGPIPE already pending before the guard is left for the restored mask to deliver.
  if (!alreadyPending_ && brokenPipePending()) {
    const sigset_t brokenPipe = brokenPipeOnly();
    const timespec noWait{};
    while (sigtimedwait(&brokenPipe, nullptr, &noWait) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &previousMask_, nullptr);
}

}  // namespace zun::cli
