#include <signal.h>
#include <unistd.h>

#include "activator.h"
#include "x11_running_applications.h"

namespace {

void endQuietly(int) { _exit(0); }

// Every blocking X call is covered, the connection's set-up included, without
// a time-out of its own at each of them.
void endQuietlyAfter(std::chrono::seconds limit) {
  struct sigaction action {};
  action.sa_handler = endQuietly;
  sigemptyset(&action.sa_mask);
  sigaction(SIGALRM, &action, nullptr);
  // A blocked signal mask is inherited from whoever started us.
  sigset_t alarmOnly;
  sigemptyset(&alarmOnly);
  sigaddset(&alarmOnly, SIGALRM);
  sigprocmask(SIG_UNBLOCK, &alarmOnly, nullptr);
  alarm(static_cast<unsigned>(limit.count()));
}

}  // namespace

// Takes no arguments on purpose: the activator behaves the same however it is started.
int main() {
  endQuietlyAfter(kLongestRun);
  // A display that goes away midway must end the run like any other, not
  // through SIGPIPE on the next request written to it.
  signal(SIGPIPE, SIG_IGN);
  X11RunningApplications applications;
  activateDockThenParent(applications);
  return 0;
}
