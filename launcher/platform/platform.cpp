/*
 * Holds the Platform that current() returns: the real one, made on first use and never deleted,
 * unless a ScopedPlatform has installed another. ScopedPlatforms nest: each saves the pointer it
 * replaces and puts it back when destroyed, so they must end in the reverse order of their
 * creation.
 */
#include "platform/platform.h"

#include <fstream>
#include <iterator>

extern char** environ;

namespace zun::platform {
namespace {

const Platform& realPlatform() {
  static const Platform* const real = new Platform();
  return *real;
}

const Platform* installed = nullptr;

}  // namespace

const Platform& current() { return installed ? *installed : realPlatform(); }

ScopedPlatform::ScopedPlatform(Platform platform)
    : previous_(installed), platform_(std::move(platform)) {
  // installed points at this object's own copy, so the platform is valid only while this object
  // lives; deleted copying keeps that pointer from being shared.
  installed = &platform_;
}

ScopedPlatform::~ScopedPlatform() { installed = previous_; }

std::string systemLocation(const std::string& absolutePath) {
  return current().systemRoot + absolutePath;
}

std::vector<std::string> processArguments() {
  if (current().processArguments) return *current().processArguments;
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> arguments;
  std::size_t start = 0;
  // Each argument ends in a NUL, so the last one adds no empty entry, while empty arguments are
  // kept: "a\0\0b\0" gives "a", "" and "b".
  while (start < all.size()) {
    std::size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    arguments.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  return arguments;
}

std::vector<std::pair<std::string, std::string>> environment() {
  std::vector<std::pair<std::string, std::string>> variables;
  for (char** entry = environ; entry && *entry; ++entry) {
    std::string text(*entry);
    std::size_t eq = text.find('=');
    // Entries without "=" are skipped; the split is at the first "=", so "A=b=c" gives ("A",
    // "b=c").
    if (eq == std::string::npos) continue;
    variables.emplace_back(text.substr(0, eq), text.substr(eq + 1));
  }
  return variables;
}

}  // namespace zun::platform
