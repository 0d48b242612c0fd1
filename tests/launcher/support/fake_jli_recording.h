#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The stand-in for a runtime's launcher library (tests/launcher/fixtures/
// fake_jli) and the reader of what it records.
//
// Using it:
//   1. Make a runtime directory whose library candidate points at a variant,
//      e.g. symlink <runtime>/lib/libjli.so -> fakeJliLibrary("full").
//   2. Set FAKE_JLI_RECORD to a file in the test's temporary directory (in the
//      environment of the launcher process, or with setenv in-process).
//   3. Launch; then readFakeJliCalls(thatFile) gives one FakeJliCall per call
//      of JLI_Launch, in call order, each with the list-function calls that
//      came before it.
//
// Variants (fakeJliLibrary's argument):
//   "full"        JLI_Launch and the six list functions; JLI_Launch returns 0.
//   "launch_only" JLI_Launch alone (no list functions); returns 0.
//   "no_launch"   the six list functions but no JLI_Launch.
//   "status"      as "full", but JLI_Launch returns the number in the
//                 environment variable FAKE_JLI_STATUS (0 when unset).
//   "reenter"     as "full", but the first JLI_Launch calls the program's
//                 main, found with dlsym(RTLD_DEFAULT, "main"), with
//                   {"second-entry", "__kvn_invoke_other", F, "more"}
//                 where F is $FAKE_JLI_REENTRY_FILE (or a path that does not
//                 exist) and returns what main returns (99 when there is no
//                 main to find); the nested JLI_Launch (depth 2) returns 21.
//   "reexec"      as "status", but first, like a runtime's library on Linux:
//                 when LD_LIBRARY_PATH is set, not empty, names a directory
//                 holding a libjvm.so and does not begin with D/server, where
//                 D is the real directory of the library (links resolved),
//                 JLI_Launch puts D/server and D in front of LD_LIBRARY_PATH
//                 and re-executes /proc/self/exe (same pid) with its argv and
//                 environment; the new image's calls are recorded too, again
//                 at depth 1 (98 when the execve fails).
// The list functions expand an argument "@path" into the non-empty lines of
// the file at path (one argument per line, nothing else interpreted); any
// other argument, or an unreadable file, has no replacement (null).

namespace zun::test {

// Absolute path of a built variant's libjli.so.
std::string fakeJliLibrary(std::string_view variant);

// One C string vector as the library saw it; a null entry is std::nullopt.
using CStringVector = std::vector<std::optional<std::string>>;

struct FakeJliCall {
  // 1 for a call from the launcher's first entry, 2 for one made while the
  // first call was running (the re-entry of the "reenter" variant).
  int depth = 0;

  // The fourteen arguments, in order. argv holds argc + 1 entries, read up to
  // and including index argc (which the launcher must make null); it is empty
  // when the pointer itself was null. jargv and appclassv are none for a null
  // pointer, else their jargc and appclassc entries.
  int argc = 0;
  CStringVector argv;
  int jargc = 0;
  std::optional<CStringVector> jargv;
  int appclassc = 0;
  std::optional<CStringVector> appclassv;
  std::optional<std::string> fullversion;
  std::optional<std::string> dotversion;
  std::optional<std::string> pname;
  std::optional<std::string> lname;
  int javaargs = 0;
  int cpwildcard = 0;
  int javaw = 0;
  int ergo = 0;

  // argv is the element array of the list last appended to through
  // JLI_List_add (that is, the launcher handed over the expanded list).
  bool argvFromList = false;
  // The process's working directory and environment during the call.
  std::string workingDirectory;
  std::map<std::string, std::string> environment;

  // List-function calls made after the previous JLI_Launch call (or the
  // start of the recording) and before this one.
  struct InitArgProcessing {
    int hasJavaArgs = 0;
    int disableArgFile = 0;
  };
  std::vector<InitArgProcessing> initArgProcessing;
  struct PreprocessArg {
    std::optional<std::string> argument;
    int expandSourceOption = 0;
  };
  std::vector<PreprocessArg> preprocessArg;

  // The entries 0 .. argc - 1 (the null entry left out), with a null entry
  // shown as "<null>": handy for comparing with a list of expected texts.
  std::vector<std::string> arguments() const;
};

// Reads a recording. A missing file gives no calls; a malformed one makes the
// calling test fail (ADD_FAILURE) and gives what could be read.
std::vector<FakeJliCall> readFakeJliCalls(const std::string& recordPath);

}  // namespace zun::test
