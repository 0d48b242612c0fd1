#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zun::test {

// Java runtimes for tests: runtime bundles laid out as the launcher expects
// them, stand-ins for the runtime's unpack tool, and the real JDKs of this
// machine.

// A real JDK installed on this machine.
struct RealJdk {
  std::string home;     // e.g. /usr/lib/jvm/java-17-openjdk-amd64
  std::string version;  // JAVA_VERSION of its "release" file, e.g. "17.0.13"
};

// The JDK of the given major version (17 or 25) at its usual place, or none
// when the machine lacks it (callers skip with GTEST_SKIP).
std::optional<RealJdk> realJdk(int major);

// Adds to a child's environment changes what a child that becomes a Java VM
// needs: none of the test's own Java option variables, and in the sanitizer
// build no sanitizer SIGSEGV handling or leak report, since the VM handles
// SIGSEGV itself and keeps memory until it exits.
void setJavaChildEnvironment(std::map<std::string, std::optional<std::string>>& environment);

// What a fixture runtime bundle's Contents/Info.plist holds. Each absent
// value is left out of the file.
struct RuntimeBundle {
  std::optional<std::string> identifier = "com.example.jdk";  // CFBundleIdentifier
  std::optional<std::string> jvmVersion;                      // JavaVM / JVMVersion
  std::optional<std::string> bundleVersion;                   // CFBundleVersion
  std::optional<std::string> infoString;                      // CFBundleGetInfoString
  std::optional<std::string> evarVersion;                     // EvarVersion
  // Contents/Home: a symbolic link to this directory (a real JDK home), or,
  // when absent, an empty plain directory.
  std::optional<std::string> linkHomeTo;
};

// Writes the runtime bundle directory at path (creating missing parents):
// path/Contents/Info.plist (XML) and path/Contents/Home. Returns path.
std::string makeRuntimeBundle(const std::string& path, const RuntimeBundle& bundle);

// The same, with Contents/Home linked to a real JDK home and JVMVersion set
// to that JDK's version; the bundle can then be launched for real.
std::string makeRuntimeBundle(const std::string& path, const RealJdk& jdk);

// Writes an XML property list whose top level is a dictionary of the given
// text entries; a value that begins with "<" is written as raw XML (for
// arrays, dictionaries, booleans), any other value as an escaped <string>.
// Missing parent directories are created.
void writeInfoPlist(const std::string& path,
                    const std::vector<std::pair<std::string, std::string>>& entries);

// A stand-in for the runtime's "bin/unpack200" under runtimeHome. Like the
// real tool with "-r", it writes the jar (argument 3) and removes the packed
// file (argument 2). Every run appends one line to recordPath holding its
// arguments, each in brackets: "[-r][/x/lib/a.jar.pack][/x/lib/a.jar]".
struct UnpackTool {
  std::string recordPath;
  // A run whose packed file has this name fails without touching anything.
  std::optional<std::string> failOn;
  // How it fails: exit with this status, or, when 0, kill itself (SIGKILL).
  int failStatus = 3;
};
void writeUnpackTool(const std::string& runtimeHome, const UnpackTool& tool);

// The runs recorded by the stand-in tool, one line per run.
std::vector<std::string> recordedRuns(const std::string& recordPath);

}  // namespace zun::test
