// The word an image of zun-client leaves for the image that the runtime's
// launcher library may make of it by re-executing the program in place.
//
// On Linux the library, inside its launch function, may execute
// /proc/self/exe again (same pid, same vector, same environment) when
// LD_LIBRARY_PATH names another runtime's virtual machine. The new image
// starts with an empty launch state; the marker tells it which library and
// launch version the image before it used, so that it hands its vector
// (the virtual machine's) straight to that library.
//
// Only a real re-execution may take the marker. Before it re-executes, the
// library puts its own directories in front of LD_LIBRARY_PATH, and it does
// so only then; an in-place restart by the application, or a zun-client that
// inherits the marker with the same pid (pid 1 of another pid namespace),
// sees LD_LIBRARY_PATH as it was recorded. So the marker records it.

#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zun {

inline constexpr const char* kReexecMarkerVariable = "__KVN_REEXEC";

struct ReexecMarker {
  std::uint64_t pid = 0;          // of the image that set it
  std::string launchVersion;
  std::string libraryPath;        // the launcher library it loaded, never empty
  std::string librarySearchPath;  // its LD_LIBRARY_PATH, never empty

  friend bool operator==(const ReexecMarker&, const ReexecMarker&) = default;
};

// "<pid>:<length>:<launch version>:<length>:<library path>:<LD_LIBRARY_PATH>".
std::string formatReexecMarker(const ReexecMarker& marker);

// The marker written by formatReexecMarker; none for any other text, and for
// a marker whose library path or library search path is empty.
std::optional<ReexecMarker> parseReexecMarker(std::string_view text);

// What an image knows of itself when it meets a marker.
struct ReexecImage {
  std::uint64_t pid = 0;
  bool secure = false;  // running with elevated privileges (AT_SECURE)
  std::optional<std::string_view> librarySearchPath;
};

// True when the marker was left by this very image before the library
// re-executed it: the same pid, no elevated privileges, and LD_LIBRARY_PATH
// changed from the recorded value by directories put in front of it.
bool markerTellsOfReexecution(const ReexecMarker& marker, const ReexecImage& image);

// Reads the marker from the environment and removes it there whatever it
// holds, so that a marker never travels further than the next image. Gives
// it only when markerTellsOfReexecution holds for this process.
std::optional<ReexecMarker> takeReexecMarker();

// Sets the marker for an image the library may make of this one, just
// before its launch function is called, when LD_LIBRARY_PATH is set and not
// empty (without it the library never re-executes). Nothing removes it
// afterwards: the virtual machine may have threads reading the environment
// by the time the launch function returns.
void leaveReexecMarker(const std::string& libraryPath, const std::string& launchVersion);

}  // namespace zun
