#include <string_view>

#include "launcher.h"
#include "log.h"
#include "platform/child_process.h"
#include "platform/files.h"

namespace zun {
namespace {

constexpr const char* kUnpack = "+[Unpacker unpack:withProgress:]";

constexpr std::string_view kPackSuffix = ".jar.pack";
constexpr std::string_view kPackExtension = ".pack";

bool endsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

}  // namespace

bool Unpacker::unpack(const std::string& runtimeDirectory) {
  const std::string tool = platform::appendPathComponent(runtimeDirectory, "bin/unpack200");

  std::vector<std::string> packedFiles;
  addPackedFiles(packedFiles, "lib", runtimeDirectory);
  addPackedFiles(packedFiles, "lib/ext", runtimeDirectory);
  _DLog("%s [Line %d] found %@", kUnpack, __LINE__, packedFiles);

  for (const std::string& relativeName : packedFiles) {
    const std::string packPath = platform::appendPathComponent(runtimeDirectory, relativeName);
    const std::string jarPath = packPath.substr(0, packPath.size() - kPackExtension.size());
    // A file removed since the listing (another launch expanded it) is no failure.
    if (!platform::fileExists(packPath)) continue;

    _DLog("%s [Line %d] unpacking %@", kUnpack, __LINE__, relativeName);
    // "-r" makes the tool remove the packed file, so the next launch finds
    // nothing left to expand. A tool that cannot be started raises.
    if (platform::runChildProcess(tool, {"-r", packPath, jarPath}) != 0) {
      alwaysLog("%s [Line %d] Unpack task failed.", {kUnpack, __LINE__});
      return false;
    }
  }
  return true;
}

void Unpacker::addPackedFiles(std::vector<std::string>& list, const std::string& subDir,
                              const std::string& runtimeDirectory) {
  auto names = platform::listDirectory(platform::appendPathComponent(runtimeDirectory, subDir));
  if (!names) return;
  for (const std::string& name : *names) {
    if (endsWith(name, kPackSuffix)) list.push_back(subDir + "/" + name);
  }
}

}  // namespace zun
