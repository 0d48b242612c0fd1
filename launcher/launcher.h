#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/bundle.h"
#include "platform/plist.h"

// The launch state, process-wide and exported by name. Strings and vectors
// placed here are kept until the process ends (see keepString/keepVector).
extern "C" {
typedef unsigned char jboolean;
typedef int jint;
typedef int (*JLI_Launch_t)(int argc, char** argv, int jargc, const char** jargv,
                            int appclassc, const char** appclassv, const char* fullversion,
                            const char* dotversion, const char* pname, const char* lname,
                            jboolean javaargs, jboolean cpwildcard, jboolean javaw, jint ergo);
extern JLI_Launch_t JLI_LaunchFxnPtr;
extern const char* launchJavaVersion;
extern int argc;
extern char** argv;

int launcher_main(int argc, char** argv);
}

namespace zun {

// A heap copy that stays reachable until the process ends (the launch state
// hands these to the runtime's library and never frees them).
const char* keepString(const std::string& text);
// A heap vector of slots + 1 null pointers, kept likewise.
char** keepVector(std::size_t slots);
// Registers memory that the launch state keeps on purpose.
void keepUntilExit(const void* memory);
// Frees what keepString and keepVector made and forgets everything kept.
// The launcher never calls it; it is for harnesses that build many launch
// states in one process (the fuzz targets), which must not use the launch
// state afterwards.
void releaseKeptMemory();

class Launcher {
 public:
  Launcher();  // init
  static std::unique_ptr<Launcher> launcher();

  // The chosen runtime; see the fields' contracts in the design.
  std::unique_ptr<platform::Bundle> javaBundle;
  std::optional<std::string> javaBundlePath;
  std::optional<std::string> javaVersion;
  std::int32_t javaMajorVersion = -1;
  bool pluginUsed = false;

  // --- launch parameters (parameters.cpp)
  struct JavaParameters {
    std::vector<std::string> options;
    std::optional<std::string> mainClass;
    std::vector<std::string> args;
  };
  JavaParameters readJavaParameters();
  Launcher& load(const char* programPath);

  // --- variables and path lists (variables.cpp)
  std::optional<std::string> resolveArtifactPath(const std::optional<std::string>& pathList) const;
  std::optional<std::string> replaceVariables(const std::optional<std::string>& text) const;

  // --- options files (options_files.cpp). optionArray, when not null, must
  // be a list of texts (else the platform raises).
  std::optional<std::string> addPredefinedOptions(const platform::PlistValue* optionArray,
                                                  std::vector<std::string>& options,
                                                  const std::string& bundlePath,
                                                  std::optional<std::string> classPath);
  std::optional<std::string> readOptionsFile(const std::optional<std::string>& path,
                                             std::vector<std::string>& options,
                                             std::optional<std::string> classPath,
                                             const std::string& bundlePath);

  // --- acceptance (acceptance.cpp). The result is the launch version.
  std::optional<std::string> checkJavaVersion(const std::optional<std::string>& min,
                                              const std::optional<std::string>& max,
                                              bool allowBeta, bool plugin,
                                              const std::optional<std::string>& requiredVmPrefix);
  std::optional<std::string> checkBundleVersion(const std::optional<std::string>& min,
                                                const std::optional<std::string>& max,
                                                bool allowBeta, bool plugin,
                                                const std::optional<std::string>& bundleVersion,
                                                const std::optional<std::string>& evarVersion,
                                                const std::optional<std::string>& infoString);
  bool isBetaVersion(const std::optional<std::string>& text) const;

  // --- runtime search (runtime_search.cpp, runtime_locations.cpp)
  std::optional<std::string> findJavaBundle(bool flag);
  void findDirectoryJavaBundle(const std::optional<std::string>& directory,
                               const std::optional<std::string>& minVersion,
                               const std::optional<std::string>& maxVersion,
                               const std::optional<std::string>& requiredVmIdPrefix,
                               bool allowBeta);
  void findPublicJavaBundle(const std::optional<std::string>& minVersion,
                            const std::optional<std::string>& maxVersion,
                            const std::optional<std::string>& requiredVmIdPrefix,
                            bool allowBeta);

  // --- version ordering (version_order.cpp)
  std::int64_t typeOfCharacter(const std::string& text) const;
  std::vector<std::string> splitVersionString(const std::string& text) const;
  std::int64_t compareVersion(const std::string& first, const std::string& second) const;
  std::string removeJrePrefix(const std::string& text) const;

  // --- entry (entry.cpp)
  Launcher& loadFromArgumentFile(const char* programPath, const char* argumentFilePath);
  int launch();

  // --- class operations
  static void displayError(const std::string& key);
  static void displayError(const std::string& key, const std::optional<std::string>& info);
  static void displayError(const std::string& key, const std::optional<std::string>& info1,
                           const std::optional<std::string>& info2);
  static bool compareVersion(const std::optional<std::string>& bound,
                             const std::vector<std::string>& versionList, bool max);
  static std::optional<std::string> getJavaMinVersion();
};

// --- variables and path lists (variables.cpp)
// stringByReplacingOccurrencesOfString:withString: every occurrence of target,
// left to right and without overlap; the inserted text is not searched again.
// An empty target changes nothing.
std::string replaceOccurrences(std::string_view text, std::string_view target,
                               std::string_view replacement);

// --- standard runtime locations (runtime_locations.cpp)
// The newest-first comparator of installed runtime directory names.
std::int64_t compareJdkDirectories(const Launcher& launcher, const std::string& first,
                                   const std::string& second);

// --- acceptance (acceptance.cpp)
bool checkArchitecture(const platform::Bundle* bundle);
bool mustCheckArchitecture();
int processIsTranslated();

class Unpacker {
 public:
  Unpacker() = delete;
  // true when every packed file present at its turn was expanded.
  static bool unpack(const std::string& runtimeDirectory);
  static void addPackedFiles(std::vector<std::string>& list, const std::string& subDir,
                             const std::string& runtimeDirectory);
};

}  // namespace zun
