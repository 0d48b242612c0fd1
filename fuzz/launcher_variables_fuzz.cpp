// Fuzzes replaceVariables and resolveArtifactPath. The input is an
// environment and a text: the bytes before the first NUL are lines
// "NAME=value" that make up the whole environment, the rest is the text. The
// text goes through replaceVariables, and both the text and its replacement
// through resolveArtifactPath, as a class path and a module path do.
//
// resolveArtifactPath lists the directory of every entry that ends with
// "/*". Only relative directories without ".." are allowed here, read from
// the work directory, so that nothing outside it (/dev, /proc) is listed.
//
// A value that holds a reference to a later variable is expanded again, by
// design; values of the user's own environment can thus grow a text
// exponentially. Values with references are skipped here so that every
// input stays small.

#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "launcher.h"
#include "launcher_fuzz_support.h"
#include "platform/platform.h"

namespace {

std::string workDirectory;
std::string home;

void check(bool condition) {
  if (!condition) std::abort();
}

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find(separator, start)) != std::string_view::npos; start = end + 1)
    pieces.push_back(text.substr(start, end - start));
  pieces.push_back(text.substr(start));
  return pieces;
}

// Whether every directory the path list would have listed lies below the
// work directory.
bool listsOnlyWorkDirectory(std::string_view pathList) {
  for (std::string_view entry : split(pathList, ':')) {
    if (entry.starts_with('$') || !entry.ends_with("/*")) continue;
    if (entry.starts_with('/') || entry.find("..") != std::string_view::npos) return false;
  }
  return true;
}

void setEnvironment(std::string_view lines) {
  clearenv();
  setenv("HOME", home.c_str(), 1);
  setenv("TMPDIR", (workDirectory + "/tmp/").c_str(), 1);
  setenv("KOLVANE_LOG", "yes", 1);
  int count = 0;
  for (std::string_view line : split(lines, '\n')) {
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos || equals == 0) continue;
    if (line.find("${", equals) != std::string_view::npos) continue;
    setenv(std::string(line.substr(0, equals)).c_str(), std::string(line.substr(equals + 1)).c_str(), 1);
    if (++count == 16) break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  workDirectory = zun::fuzz::makeScratchDirectory("variables", "tmp/");
  home = workDirectory + "/home";
  for (const char* name : {"lib/a.jar", "lib/b.zip", "lib/c.txt", "lib/sub/d.jar", "Sample.app/Contents/x.jar",
                           "runtime/Contents/Home/jre/lib/rt.jar"}) {
    const std::filesystem::path path = workDirectory + "/" + name;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << "x";
  }
  std::filesystem::create_directories(home);
  if (chdir(workDirectory.c_str()) != 0) std::abort();
  // The debug log is decided once, here: its lines show every text the two
  // operations handle.
  setEnvironment({});

  zun::platform::Platform platform;
  platform.mainBundlePath = workDirectory + "/Sample.app";
  zun::fuzz::installQuietPlatform(std::move(platform));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t nul = input.find('\0');
  const std::string_view environment = nul == std::string_view::npos ? std::string_view() : input.substr(0, nul);
  const std::string text(nul == std::string_view::npos ? input : input.substr(nul + 1));
  setEnvironment(environment);

  zun::Launcher launcher;
  // Half of the inputs have a runtime, whose home is a variable too.
  if (size % 2) launcher.javaBundlePath = workDirectory + "/runtime";

  check(!launcher.replaceVariables(std::nullopt));
  const std::optional<std::string> replaced = launcher.replaceVariables(text);
  check(replaced.has_value());
  // Every variable begins with "$".
  if (text.find('$') == std::string::npos) check(*replaced == text);

  check(!launcher.resolveArtifactPath(std::nullopt));
  for (const std::string& pathList : {text, *replaced}) {
    if (!listsOnlyWorkDirectory(pathList)) continue;
    const std::optional<std::string> resolved = launcher.resolveArtifactPath(pathList);
    // A list without variable or directory entries stays as it is.
    bool plain = true;
    for (std::string_view entry : split(pathList, ':'))
      plain = plain && !entry.starts_with('$') && !entry.ends_with("/*");
    if (plain) check(resolved == pathList);
  }
  return 0;
}
