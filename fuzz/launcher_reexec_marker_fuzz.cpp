// Fuzzes the re-execution marker's parser, which reads whatever the
// environment holds in its variable. The input is the marker text, then,
// after the first NUL byte if any, an LD_LIBRARY_PATH value to judge it
// with. A marker that parses must keep its non-empty paths, come back from
// its own formatting unchanged, and be taken only by its own pid and vector,
// without elevated privileges, under a library path that grew in front of
// the recorded one by the recorded library's own directory.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "reexec_marker.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t nul = input.find('\0');
  const std::string_view text = input.substr(0, nul);
  const std::optional<std::string_view> searchPath =
      nul == std::string_view::npos ? std::nullopt : std::optional(input.substr(nul + 1));

  const std::optional<zun::ReexecMarker> marker = zun::parseReexecMarker(text);
  if (!marker) return 0;
  check(!marker->libraryPath.empty() && !marker->librarySearchPath.empty());
  check(zun::parseReexecMarker(zun::formatReexecMarker(*marker)) == marker);

  const std::uint64_t pid = marker->pid, count = marker->argumentCount,
                      digest = marker->argumentDigest;
  const std::string& recorded = marker->librarySearchPath;
  const zun::ReexecImage same{pid, false, recorded, count, digest};
  check(!zun::markerTellsOfReexecution(*marker, same));
  const std::string emptyInFront = ":" + recorded;
  check(!zun::markerTellsOfReexecution(*marker, {pid, false, emptyInFront, count, digest}));

  const std::size_t slash = marker->libraryPath.rfind('/');
  if (slash != std::string::npos) {
    const std::string directory = slash == 0 ? "/" : marker->libraryPath.substr(0, slash);
    const std::string grown = directory + "/server:" + directory + ":" + recorded;
    check(zun::markerTellsOfReexecution(*marker, {pid, false, grown, count, digest}));
    check(!zun::markerTellsOfReexecution(*marker, {pid, true, grown, count, digest}));
    check(!zun::markerTellsOfReexecution(*marker, {pid + 1, false, grown, count, digest}));
    check(!zun::markerTellsOfReexecution(*marker, {pid, false, grown, count + 1, digest}));
    check(!zun::markerTellsOfReexecution(*marker, {pid, false, grown, count, digest + 1}));
  }

  if (zun::markerTellsOfReexecution(*marker, {pid, false, searchPath, count, digest})) {
    const std::string_view now = *searchPath;
    check(now.size() > recorded.size() && now.ends_with(recorded));
    check(slash != std::string::npos && now.starts_with(marker->libraryPath.substr(0, slash)));
  }
  return 0;
}
