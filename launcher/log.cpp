#include "log.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "platform/notice.h"

namespace zun {
namespace {

enum LogStatus { kUndecided = 0, kOn = 1, kOff = 2 };

// Decided once per process; a later entry from another thread only reads it.
std::atomic<int> logStatus{kUndecided};

}  // namespace

bool debugLogEnabled() {
  int status = logStatus.load(std::memory_order_acquire);
  if (status == kUndecided) {
    const char* value = std::getenv("KOLVANE_LOG");
    status = value && std::strcmp(value, "yes") == 0 ? kOn : kOff;
    int expected = kUndecided;
    if (!logStatus.compare_exchange_strong(expected, status)) status = expected;
  }
  return status == kOn;
}

void alwaysLog(std::string_view format, std::initializer_list<FormatArg> args) {
  platform::systemLog(formatLog(format, args));
}

}  // namespace zun
