#include "platform/exception.h"

#include <execinfo.h>

#include <cstdlib>

namespace zun::platform {
namespace {

constexpr int kMaxFrames = 128;

// The frames of whoever made the exception; the constructor's own frame
// (index 0) says nothing and is left out.
std::vector<std::string> currentCallStack() {
  void* frames[kMaxFrames];
  int count = backtrace(frames, kMaxFrames);
  std::vector<std::string> symbols;
  char** names = backtrace_symbols(frames, count);
  if (!names) return symbols;
  for (int i = 1; i < count; ++i) symbols.emplace_back(names[i]);
  std::free(names);
  return symbols;
}

}  // namespace

Exception::Exception(std::string name, std::string reason)
    : name_(std::move(name)), reason_(std::move(reason)), callStack_(currentCallStack()) {}

void raise(std::string name, std::string reason) {
  throw Exception(std::move(name), std::move(reason));
}

}  // namespace zun::platform
