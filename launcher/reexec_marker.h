// The word an image of zun-client leaves for the image that the runtime's
// launcher library may make of it by re-executing the program in place.
//
// On Linux the library, inside its launch function, may execute
// /proc/self/exe again (same pid, same environment) when LD_LIBRARY_PATH
// names another runtime's virtual machine. The new image starts with an
// empty launch state; the marker tells it which library and launch version
// the image before it used, so that it hands its vector (the virtual
// machine's) straight to that library.
//
// Only a real re-execution may take the marker. Before it re-executes, the
// library puts its own directories in front of LD_LIBRARY_PATH, its virtual
// machine's first (a directory inside its own, named by real path), and it
// executes the program with exactly the vector its launch function was
// handed. An application that puts a directory of its own in front and
// restarts itself in place with its own arguments, or a zun-client that
// inherits the marker with the same pid (pid 1 of another pid namespace),
// shows neither. So the marker records LD_LIBRARY_PATH, the library's real
// path and the vector's count and digest.

#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zun {

inline constexpr const char* kReexecMarkerVariable = "__KVN_REEXEC";

struct ReexecMarker {
  std::uint64_t pid = 0;             // of the image that set it
  std::uint64_t argumentCount = 0;   // of the vector handed to the launch function
  std::uint64_t argumentDigest = 0;  // argumentVectorDigest of that vector
  std::string launchVersion;
  std::string libraryPath;        // the launcher library it loaded, never empty
  std::string librarySearchPath;  // its LD_LIBRARY_PATH, never empty

  friend bool operator==(const ReexecMarker&, const ReexecMarker&) = default;
};

// A digest of `count` C strings (each without its NUL, one NUL between them),
// so that an image can tell its vector from the one recorded without the
// marker carrying a whole vector. Not a secret: it only tells vectors apart.
std::uint64_t argumentVectorDigest(int count, const char* const* vector);

// "<pid>:<count>:<digest>:<length>:<launch version>:<length>:<library path>:
// <LD_LIBRARY_PATH>", the numbers in decimal.
std::string formatReexecMarker(const ReexecMarker& marker);

// The marker written by formatReexecMarker; none for any other text, and for
// a marker whose library path or library search path is empty. Reads only the
// bytes of `text`, which need not be followed by a NUL.
std::optional<ReexecMarker> parseReexecMarker(std::string_view text);

// What an image knows of itself when it meets a marker.
struct ReexecImage {
  std::uint64_t pid = 0;
  bool secure = false;  // running with elevated privileges (AT_SECURE)
  std::optional<std::string_view> librarySearchPath;
  std::uint64_t argumentCount = 0;
  std::uint64_t argumentDigest = 0;
};

// True when the marker was left by this very image before the library
// re-executed it: the same pid, no elevated privileges, the vector the
// marker records, and LD_LIBRARY_PATH changed from the recorded value by
// directories put in front of it, the first of which is the directory of the
// recorded library or one inside it.
bool markerTellsOfReexecution(const ReexecMarker& marker, const ReexecImage& image);

// Reads the marker from the environment and removes it there whatever it
// holds, so that a marker never travels further than the next image. Gives
// it only when markerTellsOfReexecution holds for this process, whose
// vector is (count, vector).
std::optional<ReexecMarker> takeReexecMarker(int count, const char* const* vector);

// Sets the marker for an image the library may make of this one, just
// before its launch function is called with (count, vector), when
// LD_LIBRARY_PATH is set and not empty (without it the library never
// re-executes). The library is recorded by its real path, as the library
// names its own directories. Nothing removes the marker afterwards: the
// virtual machine may have threads reading the environment by the time the
// launch function returns.
void leaveReexecMarker(const std::string& libraryPath, const std::string& launchVersion,
                       int count, const char* const* vector);

}  // namespace zun
