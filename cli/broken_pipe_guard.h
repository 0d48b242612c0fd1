// Keeps a write to a pipe or socket without a reader from ending the process.
#pragma once

#include <signal.h>

namespace zun::cli {

// While it lives, SIGPIPE is blocked for the calling thread, so such a write
// fails with EPIPE instead. On destruction, a SIGPIPE raised meanwhile is taken
// back (one that was already pending belongs to the caller and stays), then
// the previous mask returns. The process's signal dispositions are never
// touched.
class BrokenPipeGuard {
 public:
  BrokenPipeGuard();
  ~BrokenPipeGuard();
  BrokenPipeGuard(const BrokenPipeGuard&) = delete;
  BrokenPipeGuard& operator=(const BrokenPipeGuard&) = delete;

 private:
  sigset_t previousMask_;
  bool alreadyPending_ = false;
};

}  // namespace zun::cli
