// Launcher variables and environment references in configuration values, and
// the expansion of path lists (class path, module path).

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "launcher.h"
#include "log.h"
#include "platform/bundle.h"
#include "platform/files.h"
#include "platform/platform.h"

namespace zun {
namespace {

constexpr const char* kReplaceVariables = "-[Launcher replaceVariables:]";
constexpr const char* kResolveArtifactPath = "-[Launcher resolveArtifactPath:]";

// An empty optional means nothing has been added yet, so the first piece goes in without a
// separator: pieces "a" then "b" give "a:b".
void appendPiece(std::optional<std::string>& result, const std::string& piece) {
  if (result) {
    result->push_back(':');
    result->append(piece);
  } else {
    result = piece;
  }
}

// Every colon splits, and empty entries are kept: "a::b" gives "a", "", "b", and "" gives one
// empty entry, so the result is never empty.
std::vector<std::string> splitAtColons(const std::string& list) {
  std::vector<std::string> entries;
  std::size_t start = 0;
  for (;;) {
    const std::size_t colon = list.find(':', start);
    if (colon == std::string::npos) break;
    entries.push_back(list.substr(start, colon - start));
    start = colon + 1;
  }
  entries.push_back(list.substr(start));
  return entries;
}

}  // namespace

std::string replaceOccurrences(std::string_view text, std::string_view target,
                               std::string_view replacement) {
  // An empty target would match at every position without advancing, so the text is returned
  // unchanged.
  if (target.empty()) return std::string(text);
  std::string result;
  result.reserve(text.size());
  std::size_t start = 0;
  for (;;) {
    const std::size_t found = text.find(target, start);
    if (found == std::string_view::npos) break;
    result.append(text.substr(start, found - start));
    result.append(replacement);
    // The search resumes in the source text after the match and never inside the replacement: "aa"
    // with target "a" and replacement "aa" gives "aaaa".
    start = found + target.size();
  }
  result.append(text.substr(start));
  return result;
}

std::optional<std::string> Launcher::replaceVariables(const std::optional<std::string>& text) const {
  _DLog("%s [Line %d] replacing %@", kReplaceVariables, __LINE__, text);
  if (!text) {
    _DLog("%s [Line %d] returning %@", kReplaceVariables, __LINE__, text);
    return std::nullopt;
  }
  const std::string bundlePath = platform::Bundle::main().bundlePath();

  // Each step works on the whole text as the step before left it, so what a
  // step inserts is seen by the later steps but never by itself.
  std::string result = replaceOccurrences(*text, "$APP_PACKAGE", bundlePath);
  result = replaceOccurrences(result, "${launcher:sys.launcherDirectory}", bundlePath);
  result = replaceOccurrences(result, "${launcher:sys.pathlistSeparator}", ":");
  // With no temporary directory, `${launcher:sys.tempDir}` stays in the text as written.
  if (const auto tempDir = platform::temporaryDirectory())
    result = replaceOccurrences(result, "${launcher:sys.tempDir}", *tempDir);
  if (javaBundlePath) {
    // The bundle's Contents/Home/jre is used when it exists, and Contents/Home otherwise; without
    // javaBundlePath the jvmHome reference is left as written.
    std::string jvmHome = platform::appendPathComponent(*javaBundlePath, "Contents/Home/jre");
    if (!platform::fileExists(jvmHome))
      jvmHome = platform::appendPathComponent(*javaBundlePath, "Contents/Home");
    result = replaceOccurrences(result, "${launcher:sys.jvmHome}", jvmHome);
  }
  // Each variable NAME replaces `${NAME}`; references to names the environment lacks stay literal.
  for (const auto& [name, value] : platform::environment())
    result = replaceOccurrences(result, "${" + name + "}", value);

  _DLog("%s [Line %d] returning %@", kReplaceVariables, __LINE__, result);
  return result;
}

std::optional<std::string> Launcher::resolveArtifactPath(
    const std::optional<std::string>& pathList) const {
  if (!pathList) return std::nullopt;

  // The first definition of a name wins, as getenv finds it.
  std::unordered_map<std::string, std::string> environment;
  for (const auto& [name, value] : platform::environment()) environment.emplace(name, value);

  std::optional<std::string> result;
  for (const std::string& entry : splitAtColons(*pathList)) {
    // The whole rest of the entry is the name, so "$HOME" yields HOME's value, while "$HOME/lib"
    // looks up "HOME/lib"; an undefined name drops the entry.
    if (entry.starts_with('$')) {
      const auto found = environment.find(entry.substr(1));
      if (found != environment.end()) appendPiece(result, found->second);
    } else if (entry.ends_with("/*")) {
      const std::string directory = entry.substr(0, entry.size() - 1);
      _DLog("%s [Line %d] scanning directory %@", kResolveArtifactPath, __LINE__, directory);
      const auto names = platform::listDirectory(directory);
      if (!names) continue;
      for (const std::string& name : *names) {
        if (name.ends_with(".jar") || name.ends_with(".zip")) appendPiece(result, directory + name);
      }
    } else {
      // Any other entry is copied as written, including an empty one from "a::b".
      appendPiece(result, entry);
    }
  }
  // The result is null when nothing was appended, for example when every entry names an undefined
  // variable.
  return result;
}

}  // namespace zun
