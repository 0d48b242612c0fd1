// Fuzzes the re-execution marker's parser, which reads whatever the
// environment holds in its variable. The input is the marker text, then,
// after the first NUL byte if any, an LD_LIBRARY_PATH value to judge it
// with. A marker that parses must keep its non-empty paths, come back from
// its own formatting unchanged, and be taken only by its own pid, without
// elevated privileges, under a library path that grew in front of the
// recorded one.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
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

  const std::string& recorded = marker->librarySearchPath;
  const zun::ReexecImage same{marker->pid, false, recorded};
  const std::string grownPath = "/front:" + recorded;
  const zun::ReexecImage grown{marker->pid, false, grownPath};
  check(!zun::markerTellsOfReexecution(*marker, same));
  check(zun::markerTellsOfReexecution(*marker, grown));
  check(!zun::markerTellsOfReexecution(*marker, {marker->pid, true, grown.librarySearchPath}));
  check(!zun::markerTellsOfReexecution(*marker, {marker->pid + 1, false, grown.librarySearchPath}));

  if (zun::markerTellsOfReexecution(*marker, {marker->pid, false, searchPath})) {
    const std::string_view now = *searchPath;
    check(now.size() > recorded.size() && now.ends_with(recorded));
  }
  return 0;
}
