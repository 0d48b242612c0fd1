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

// The directory part of a path: everything before its last "/" ("/" for a
// file at the root); empty when it has no "/".
std::string_view directoryOf(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return {};
  return slash == 0 ? path.substr(0, 1) : path.substr(0, slash);
}

// The first entry of `entries` is `directory` or a path inside it.
bool beginsWithDirectory(std::string_view entries, std::string_view directory) {
  if (directory.empty() || !entries.starts_with(directory)) return false;
  if (entries.size() == directory.size() || directory.back() == '/') return true;
  const char next = entries[directory.size()];
  return next == '/' || next == ':';
}

std::uint64_t imagePid() { return static_cast<std::uint64_t>(getpid()); }

}  // namespace

std::uint64_t argumentVectorDigest(int count, const char* const* vector) {
  // 64-bit FNV-1a over the entries and a NUL after each.
  std::uint64_t digest = 0xcbf29ce484222325u;
  auto add = [&digest](unsigned char byte) {
    digest ^= byte;
    digest *= 0x100000001b3u;
  };
  for (int i = 0; i < count; ++i) {
    for (const char* c = vector[i]; *c; ++c) add(static_cast<unsigned char>(*c));
    add(0);
  }
  return digest;
}

std::string formatReexecMarker(const ReexecMarker& marker) {
  return std::to_string(marker.pid) + ":" + std::to_string(marker.argumentCount) + ":" +
         std::to_string(marker.argumentDigest) + ":" +
         std::to_string(marker.launchVersion.size()) + ":" + marker.launchVersion + ":" +
         std::to_string(marker.libraryPath.size()) + ":" + marker.libraryPath + ":" +
         marker.librarySearchPath;
}

std::optional<ReexecMarker> parseReexecMarker(std::string_view text) {
  std::optional<std::uint64_t> pid = readNumber<std::uint64_t>(text);
  if (!pid) return std::nullopt;
  std::optional<std::uint64_t> count = readNumber<std::uint64_t>(text);
  if (!count) return std::nullopt;
  std::optional<std::uint64_t> digest = readNumber<std::uint64_t>(text);
  if (!digest) return std::nullopt;
  std::optional<std::string_view> version = readCountedField(text);
  if (!version) return std::nullopt;
  std::optional<std::string_view> library = readCountedField(text);
  if (!library || library->empty() || text.empty()) return std::nullopt;
  return ReexecMarker{*pid,         *count, *digest, std::string(*version), std::string(*library),
                      std::string(text)};
}

bool markerTellsOfReexecution(const ReexecMarker& marker, const ReexecImage& image) {
  if (marker.pid != image.pid || image.secure || !image.librarySearchPath) return false;
  // The library executes the program with the vector its launch function
  // was handed, nothing else.
  if (marker.argumentCount != image.argumentCount ||
      marker.argumentDigest != image.argumentDigest)
    return false;
  const std::string_view now = *image.librarySearchPath;
  const std::string_view recorded = marker.librarySearchPath;
  if (now.size() <= recorded.size() || !now.ends_with(recorded) ||
      now[now.size() - recorded.size() - 1] != ':')
    return false;
  // What was put in front begins with the library's own directory (its
  // virtual machine's directory lies inside it), which no application's
  // directory of its own does.
  const std::string_view front = now.substr(0, now.size() - recorded.size() - 1);
  return beginsWithDirectory(front, directoryOf(marker.libraryPath));
}

std::optional<ReexecMarker> takeReexecMarker(int count, const char* const* vector) {
  const char* text = std::getenv(kReexecMarkerVariable);
  if (!text) return std::nullopt;
  std::optional<ReexecMarker> marker = parseReexecMarker(text);
  unsetenv(kReexecMarkerVariable);
  if (!marker) return std::nullopt;

  ReexecImage self{imagePid(), getauxval(AT_SECURE) != 0, std::nullopt,
                   static_cast<std::uint64_t>(count), argumentVectorDigest(count, vector)};
  if (const char* searchPath = std::getenv(kLibrarySearchPathVariable))
    self.librarySearchPath = searchPath;
  if (!markerTellsOfReexecution(*marker, self)) return std::nullopt;
  return marker;
}

void leaveReexecMarker(const std::string& libraryPath, const std::string& launchVersion,
                       int count, const char* const* vector) {
  const char* searchPath = std::getenv(kLibrarySearchPathVariable);
  if (!searchPath || !*searchPath) return;
  // The library finds its own directories through its real path, links
  // resolved; so is it recorded, and so does the next image load it.
  std::string realLibraryPath = libraryPath;
  if (char* resolved = realpath(libraryPath.c_str(), nullptr)) {
    realLibraryPath = resolved;
    std::free(resolved);
  }
  const ReexecMarker marker{imagePid(),
                            static_cast<std::uint64_t>(count),
                            argumentVectorDigest(count, vector),
                            launchVersion,
                            realLibraryPath,
                            searchPath};
  setenv(kReexecMarkerVariable, formatReexecMarker(marker).c_str(), 1);
}

}  // namespace zun
