#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "launcher.h"

extern "C" {
JLI_Launch_t JLI_LaunchFxnPtr = nullptr;
const char* launchJavaVersion = nullptr;
int argc = 0;
char** argv = nullptr;
}

namespace zun {
namespace {

// Never destroyed, so what it holds stays reachable (and unreported by leak
// checkers) until the process ends.
struct KeptMemory {
  std::mutex mutex;
  std::vector<const void*> blocks;
  // The blocks that keepString and keepVector allocated; the others came from
  // elsewhere (the runtime's library) and are never freed here.
  std::vector<void*> own;
};

KeptMemory& kept() {
  static KeptMemory* const memory = new KeptMemory();
  return *memory;
}

void keepOwn(void* memory) {
  std::lock_guard lock(kept().mutex);
  kept().own.push_back(memory);
}

}  // namespace

void keepUntilExit(const void* memory) {
  if (!memory) return;
  std::lock_guard lock(kept().mutex);
  kept().blocks.push_back(memory);
}

const char* keepString(const std::string& text) {
  char* copy = static_cast<char*>(std::malloc(text.size() + 1));
  if (!copy) std::abort();
  std::memcpy(copy, text.c_str(), text.size() + 1);
  keepOwn(copy);
  return copy;
}

char** keepVector(std::size_t slots) {
  auto** vector = static_cast<char**>(std::calloc(slots + 1, sizeof(char*)));
  if (!vector) std::abort();
  keepOwn(vector);
  return vector;
}

void releaseKeptMemory() {
  std::lock_guard lock(kept().mutex);
  for (void* memory : kept().own) std::free(memory);
  kept().own.clear();
  kept().own.shrink_to_fit();
  kept().blocks.clear();
  kept().blocks.shrink_to_fit();
}

}  // namespace zun
