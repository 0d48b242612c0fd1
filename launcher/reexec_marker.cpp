#include "reexec_marker.h"

#include <sys/auxv.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <system_error>

namespace zun {
namespace {

constexpr const char* kLibrarySearchPathVariable = "LD_LIBRARY_PATH";

// One unsigned decimal number ending at a ':'; the text moves past both.
// from_chars takes neither a sign nor blanks, so digits alone pass.
template <class Number>
std::optional<Number> readNumber(std::string_view& text) {
  Number number{};
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (error != std::errc() || end == text.data() + text.size() || *end != ':')
    return std::nullopt;
  text.remove_prefix(static_cast<std::size_t>(end - text.data()) + 1);
  return number;
}

// "<length>:<bytes>:": the field may hold any byte, ':' included.
std::optional<std::string_view> readCountedField(std::string_view& text) {
  std::optional<std::size_t> length = readNumber<std::size_t>(text);
  if (!length || *length >= text.size() || text[*length] != ':') return std::nullopt;
  std::string_view field = text.substr(0, *length);
  text.remove_prefix(*length + 1);
  return field;
}

}  // namespace

std::string formatReexecMarker(const ReexecMarker& marker) {
  return std::to_string(marker.pid) + ":" + std::to_string(marker.launchVersion.size()) + ":" +
         marker.launchVersion + ":" + std::to_string(marker.libraryPath.size()) + ":" +
         marker.libraryPath + ":" + marker.librarySearchPath;
}

std::optional<ReexecMarker> parseReexecMarker(std::string_view text) {
  std::optional<std::uint64_t> pid = readNumber<std::uint64_t>(text);
  if (!pid) return std::nullopt;
  std::optional<std::string_view> version = readCountedField(text);
  if (!version) return std::nullopt;
  std::optional<std::string_view> library = readCountedField(text);
  if (!library || library->empty() || text.empty()) return std::nullopt;
  return ReexecMarker{*pid, std::string(*version), std::string(*library), std::string(text)};
}

bool markerTellsOfReexecution(const ReexecMarker& marker, const ReexecImage& image) {
  if (marker.pid != image.pid || image.secure || !image.librarySearchPath) return false;
  const std::string_view now = *image.librarySearchPath;
  const std::string_view recorded = marker.librarySearchPath;
  return now.size() > recorded.size() && now.ends_with(recorded) &&
         now[now.size() - recorded.size() - 1] == ':';
}

std::optional<ReexecMarker> takeReexecMarker() {
  const char* text = std::getenv(kReexecMarkerVariable);
  if (!text) return std::nullopt;
  std::optional<ReexecMarker> marker = parseReexecMarker(text);
  unsetenv(kReexecMarkerVariable);
  if (!marker) return std::nullopt;

  ReexecImage self{static_cast<std::uint64_t>(getpid()), getauxval(AT_SECURE) != 0,
                   std::nullopt};
  if (const char* searchPath = std::getenv(kLibrarySearchPathVariable))
    self.librarySearchPath = searchPath;
  if (!markerTellsOfReexecution(*marker, self)) return std::nullopt;
  return marker;
}

void leaveReexecMarker(const std::string& libraryPath, const std::string& launchVersion) {
  const char* searchPath = std::getenv(kLibrarySearchPathVariable);
  if (!searchPath || !*searchPath) return;
  const ReexecMarker marker{static_cast<std::uint64_t>(getpid()), launchVersion, libraryPath,
                            searchPath};
  setenv(kReexecMarkerVariable, formatReexecMarker(marker).c_str(), 1);
}

}  // namespace zun
