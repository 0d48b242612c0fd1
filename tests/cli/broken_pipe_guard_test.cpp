// The guard around writes that may meet a pipe without a reader: the write
// fails with EPIPE, and the thread's signal state is the caller's again
// afterwards, whatever the caller had blocked or left pending.
#include "broken_pipe_guard.h"

#include <cerrno>
#include <csignal>
#include <ctime>

#include <pthread.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace zun::cli {
namespace {

volatile std::sig_atomic_t brokenPipesDelivered = 0;

void countBrokenPipe(int) { brokenPipesDelivered = brokenPipesDelivered + 1; }

sigset_t brokenPipeOnly() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGPIPE);
  return set;
}

bool brokenPipeBlocked() {
  sigset_t mask;
  pthread_sigmask(SIG_SETMASK, nullptr, &mask);
  return sigismember(&mask, SIGPIPE) == 1;
}

bool brokenPipePending() {
  sigset_t pending;
  sigpending(&pending);
  return sigismember(&pending, SIGPIPE) == 1;
}

// One byte to a pipe whose reader is gone: fails with EPIPE and raises
// SIGPIPE for this thread. Gives the write's errno.
int writeToPipeWithoutReader() {
  int ends[2];
  if (::pipe(ends) != 0) return errno;
  ::close(ends[0]);
  const int error = ::write(ends[1], "x", 1) < 0 ? errno : 0;
  ::close(ends[1]);
  return error;
}

// Whether the caller blocks SIGPIPE and has one pending from a write of its
// own, the guard hands back exactly that: it takes back only what its own
// write raised. A counting handler stands in for the default action, so that
// a signal delivered by mistake shows as a failure instead of ending the test.
TEST(BrokenPipeGuard, LeavesTheCallersSignalStateAsItWas) {
  struct Case {
    const char* what;
    bool callerBlocks;
    bool callerHasOnePending;
  } cases[] = {
      {"nothing blocked", false, false},
      {"blocked by the caller", true, false},
      {"blocked by the caller, one pending", true, true},
  };
  struct sigaction counting {};
  counting.sa_handler = countBrokenPipe;
  sigemptyset(&counting.sa_mask);
  struct sigaction previousAction {};
  ASSERT_EQ(sigaction(SIGPIPE, &counting, &previousAction), 0);
  sigset_t previousMask;
  pthread_sigmask(SIG_SETMASK, nullptr, &previousMask);
  const sigset_t brokenPipe = brokenPipeOnly();

  for (const Case& c : cases) {
    pthread_sigmask(c.callerBlocks ? SIG_BLOCK : SIG_UNBLOCK, &brokenPipe, nullptr);
    if (c.callerHasOnePending) {
      ASSERT_EQ(writeToPipeWithoutReader(), EPIPE) << c.what;
    }
    brokenPipesDelivered = 0;
    {
      const BrokenPipeGuard guard;
      EXPECT_EQ(writeToPipeWithoutReader(), EPIPE) << c.what;
    }
    EXPECT_EQ(brokenPipesDelivered, 0) << c.what;
    EXPECT_EQ(brokenPipeBlocked(), c.callerBlocks) << c.what;
    EXPECT_EQ(brokenPipePending(), c.callerHasOnePending) << c.what;

    const timespec noWait{};
    if (brokenPipePending()) sigtimedwait(&brokenPipe, nullptr, &noWait);
  }

  pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
  sigaction(SIGPIPE, &previousAction, nullptr);
}

}  // namespace
}  // namespace zun::cli
