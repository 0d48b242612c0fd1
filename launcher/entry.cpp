// The program's entry and the hand-over to the Java runtime's launcher
// library: launcher_main with its three roads (and the road of an image that
// the library re-executed in place), the re-launch from an argument file, and
// launch, which binds the library and calls its launch function.

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "launcher.h"
#include "log.h"
#include "platform/bundle.h"
#include "platform/exception.h"
#include "platform/files.h"
#include "platform/platform.h"
#include "platform/plist.h"
#include "platform/user_defaults.h"
#include "reexec_marker.h"

namespace zun {
namespace {

constexpr const char* kLauncherMain = "int launcher_main(int, char **)";
constexpr const char* kLoadFromArgumentFile = "-[Launcher load:fromArgumentFile:]";
constexpr const char* kLaunch = "-[Launcher launch]";

constexpr const char* kInvokeOther = "__kvn_invoke_other";
constexpr const char* kJavaLaunchError = "JavaLaunchError";
constexpr const char* kDefaultLaunchVersion = "1.7.0";

// Where the launcher library may lie inside a runtime, in the order tried.
// The last one is taken without a test.
constexpr const char* kLibraryCandidates[] = {
    "Contents/Home/jre/lib/jli/libjli.so",
    "Contents/Home/lib/jli/libjli.so",
    "Contents/Home/lib/libjli.so",
    "lib/jli/libjli.so",
    "lib/libjli.so",
};
constexpr const char* kPluginLibrary =
    "/Library/Internet Plug-Ins/JavaAppletPlugin.plugin/Contents/Home/lib/jli/libjli.so";

// The launcher library's list record and list functions, as its published
// interface declares them. Only the first two fields are read here.
struct JliListRecord {
  char** elements;
  std::size_t size;
  std::size_t capacity;
};
using JliList = JliListRecord*;
using JLI_List_new_t = JliList (*)(std::size_t capacity);
using JLI_List_add_t = void (*)(JliList list, char* string);
using JLI_InitArgProcessing_t = void (*)(jboolean hasJavaArgs, jboolean disableArgFile);
using JLI_PreprocessArg_t = JliList (*)(const char* argument, jboolean expandSourceOption);
using JLI_StringDup_t = char* (*)(const char* string);
using JLI_MemFree_t = void (*)(void* memory);

template <class Function>
Function bind(void* library, const char* name) {
  return reinterpret_cast<Function>(dlsym(library, name));
}

// The argument file is one text, written as a regular file; a directory, a
// device or a FIFO named in its place is never a reason to delete anything,
// so only a regular file (or a link, the link itself) is removed.
void deleteArgumentFile(const char* path) {
  struct stat info;
  if (lstat(path, &info) != 0 || !(S_ISREG(info.st_mode) || S_ISLNK(info.st_mode))) return;
  platform::removeItem(path);
}

// NSString componentsSeparatedByCharactersInSet: with "\n" alone: every line
// feed ends a line, the text after the last one is a line of its own (empty
// when the text ends with one), and a carriage return stays in its line.
std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(text.substr(start, end - start));
  lines.push_back(text.substr(start));
  return lines;
}

// The header's bundle name as "%@" would show it: a text as itself, any other
// value by its description.
std::optional<std::string> mainBundleName() {
  const platform::Bundle bundle = platform::Bundle::main();
  const platform::PlistValue* name = bundle.value("CFBundleName");
  if (!name) return std::nullopt;
  if (name->type() == platform::PlistValue::Type::Text) return name->asText();
  return name->description();
}

// Replaces every "@" argument after entry 0 with what the library's argument
// processing makes of it. The new vector and its strings are the library's.
void expandArgumentFiles(JLI_List_new_t listNew, JLI_List_add_t listAdd,
                         JLI_InitArgProcessing_t initArgProcessing,
                         JLI_PreprocessArg_t preprocessArg, JLI_StringDup_t stringDup,
                         JLI_MemFree_t memFree) {
  initArgProcessing(argc > 0, false);
  JliList list = listNew(static_cast<std::size_t>(argc) + 1);
  listAdd(list, stringDup(argv[0]));
  for (int i = 1; i < argc; ++i) {
    JliList replacement = preprocessArg(argv[i], true);
    if (!replacement) {
      listAdd(list, stringDup(argv[i]));
      continue;
    }
    for (std::size_t j = 0; j < replacement->size; ++j) listAdd(list, replacement->elements[j]);
    memFree(replacement->elements);
    memFree(replacement);
  }
  argc = static_cast<int>(list->size);
  listAdd(list, nullptr);
  // Adding may have moved the element array, so it is read only now.
  argv = list->elements;
  // The record itself is never freed: the vector stays until the process ends.
  keepUntilExit(list);
}

// The top-level handler's work: the always-on line and the internal-error
// dialog. Nothing is left above this handler, so a dialog that fails in turn
// gets a line of its own instead of ending the process uncaught.
void reportInternalError(int line, const FormatArg& exception,
                         const std::vector<std::string>& callStack,
                         const std::string& description) {
  alwaysLog("%s [Line %d] %@: %@", {kLauncherMain, line, exception, callStack});
  try {
    Launcher::displayError("tirsel.InternalError", description);
  } catch (const platform::Exception& failure) {
    alwaysLog("%s [Line %d] %@: %@", {kLauncherMain, __LINE__, failure, failure.callStackSymbols()});
  } catch (const std::exception& failure) {
    alwaysLog("%s [Line %d] %@: %@",
              {kLauncherMain, __LINE__, failure.what(), std::vector<std::string>()});
  }
}

// A preferences file that cannot be stored in costs the user nothing but
// this setting; the launch goes on.
void storeWindowTabbingMode() {
  const platform::UserDefaults::Result result = platform::UserDefaults::standard().setValue(
      "AppleWindowTabbingMode", platform::PlistValue("manual"));
  if (result.outcome != platform::UserDefaults::Outcome::Stored)
    _DLog("%s [Line %d] AppleWindowTabbingMode not stored: %@", kLaunch, __LINE__, result.reason);
}

// The library is never unloaded: the launch function runs in it, and it may
// call main again.
void* openLauncherLibrary(const std::string& path) {
  void* library = dlopen(path.c_str(), RTLD_LAZY);
  if (!library) platform::raise(kJavaLaunchError, "Could not load JRE.");
  return library;
}

void requireLaunchFunction() {
  if (!JLI_LaunchFxnPtr)
    platform::raise(kJavaLaunchError, "Could not get function pointer for JLI_Launch.");
}

// The bound launch function with `count` and `arguments` and the fixed rest:
// no further Java arguments or class path, the launch version as full and dot
// version, "java" as program and launcher name, and four zero flags.
int callLaunchFunction(int count, char** arguments) {
  return JLI_LaunchFxnPtr(count, arguments, 0, nullptr, 0, nullptr, launchJavaVersion,
                          launchJavaVersion, "java", "java", 0, 0, 0, 0);
}

// The re-executed image's whole road: the library and launch version of the
// image before it, and this entry's arguments (the vector that image handed
// to the launch function) straight to the launch function, as on an
// in-process re-entry. No search, no options, no argument file.
int launchReexecuted(const ReexecMarker& marker, int count, char** arguments) {
  _DLog("%s [Line %d] re-executed, load library %@.", kLauncherMain, __LINE__,
        marker.libraryPath);
  void* library = openLauncherLibrary(marker.libraryPath);
  JLI_LaunchFxnPtr = bind<JLI_Launch_t>(library, "JLI_Launch");
  requireLaunchFunction();
  launchJavaVersion = keepString(marker.launchVersion);
  argc = count;
  argv = arguments;
  return callLaunchFunction(count, arguments);
}

}  // namespace

Launcher& Launcher::loadFromArgumentFile(const char* programPath, const char* argumentFilePath) {
  std::optional<std::string> text = platform::readUtf8File(argumentFilePath);
  deleteArgumentFile(argumentFilePath);

  std::optional<std::vector<std::string>> lines;
  if (text) lines = splitLines(*text);
  // Every line is handed on as a C string, which ends at its first NUL; the
  // runtime path is cut there too, so that the path tested is the one loaded.
  if (lines) {
    for (std::string& line : *lines) line.resize(std::min(line.find('\0'), line.size()));
  }
  _DLog("%s [Line %d] invoke other arguments %@", kLoadFromArgumentFile, __LINE__, lines);
  if (!lines || lines->size() < 2) return *this;

  javaBundlePath = lines->front();
  javaBundle = platform::Bundle::create(lines->front());
  std::optional<std::string> version =
      checkJavaVersion(std::nullopt, std::nullopt, true, false, std::nullopt);
  launchJavaVersion = version ? keepString(*version) : nullptr;
  _DLog("%s [Line %d] java bundle %s %p", kLoadFromArgumentFile, __LINE__, launchJavaVersion,
        static_cast<const void*>(javaBundle.get()));

  char** vector = keepVector(lines->size());
  vector[0] = const_cast<char*>(keepString(programPath));
  for (std::size_t i = 1; i < lines->size(); ++i)
    vector[i] = const_cast<char*>(keepString((*lines)[i]));
  argc = static_cast<int>(lines->size());
  argv = vector;
  return *this;
}

int Launcher::launch() {
  if (!javaBundlePath) {
    _DLog("%s [Line %d] no suitable JRE found.", kLaunch, __LINE__);
    displayError("AppleJavaMinVersionError", getJavaMinVersion(), mainBundleName());
    return 1;
  }

  std::string libraryPath;
  if (pluginUsed) {
    libraryPath = platform::systemLocation(kPluginLibrary);
  } else {
    constexpr std::size_t kLast = std::size(kLibraryCandidates) - 1;
    libraryPath = platform::appendPathComponent(*javaBundlePath, kLibraryCandidates[kLast]);
    for (std::size_t i = 0; i < kLast; ++i) {
      std::string candidate = platform::appendPathComponent(*javaBundlePath, kLibraryCandidates[i]);
      if (platform::fileExists(candidate)) {
        libraryPath = candidate;
        break;
      }
    }
    _DLog("%s [Line %d] load library %@.", kLaunch, __LINE__, libraryPath);
  }

  void* library = openLauncherLibrary(libraryPath);

  JLI_LaunchFxnPtr = bind<JLI_Launch_t>(library, "JLI_Launch");
  auto listNew = bind<JLI_List_new_t>(library, "JLI_List_new");
  auto listAdd = bind<JLI_List_add_t>(library, "JLI_List_add");
  auto initArgProcessing = bind<JLI_InitArgProcessing_t>(library, "JLI_InitArgProcessing");
  auto preprocessArg = bind<JLI_PreprocessArg_t>(library, "JLI_PreprocessArg");
  auto stringDup = bind<JLI_StringDup_t>(library, "JLI_StringDup");
  auto memFree = bind<JLI_MemFree_t>(library, "JLI_MemFree");
  requireLaunchFunction();

  bool atArgument = false;
  for (int i = 0; i < argc && !atArgument; ++i) atArgument = argv[i][0] == '@';
  if (atArgument) {
    _DLog("%s [Line %d] @ argument found", kLaunch, __LINE__);
    if (listNew && listAdd && initArgProcessing && preprocessArg && stringDup && memFree) {
      expandArgumentFiles(listNew, listAdd, initArgProcessing, preprocessArg, stringDup, memFree);
    } else {
      _DLog("%s [Line %d] did not find all list functions %p %p %p %p %p %p", kLaunch, __LINE__,
            reinterpret_cast<const void*>(listNew), reinterpret_cast<const void*>(listAdd),
            reinterpret_cast<const void*>(initArgProcessing),
            reinterpret_cast<const void*>(preprocessArg),
            reinterpret_cast<const void*>(stringDup), reinterpret_cast<const void*>(memFree));
    }
  }

  storeWindowTabbingMode();

  _DLog("%s [Line %d] launching %p %d", kLaunch, __LINE__,
        reinterpret_cast<const void*>(JLI_LaunchFxnPtr), argc);
  for (int i = 0; i < argc; ++i) _DLog("%s [Line %d] arg %s", kLaunch, __LINE__, argv[i]);

  if (!launchJavaVersion) launchJavaVersion = kDefaultLaunchVersion;
  leaveReexecMarker(libraryPath, launchJavaVersion, argc, argv);
  return callLaunchFunction(argc, argv);
}

}  // namespace zun

extern "C" int launcher_main(int count, char** arguments) {
  using namespace zun;
  _DLog("%s [Line %d] launcher_main %d", kLauncherMain, __LINE__, count);

  // Once the launch function is bound, the runtime's library is calling main
  // again: its arguments go straight back to it.
  if (JLI_LaunchFxnPtr) return callLaunchFunction(count, arguments);

  std::optional<ReexecMarker> reexecuted = takeReexecMarker(count, arguments);

  int status = 0;
  // Declared outside the handler so that it lives until the road has ended,
  // the failure dialog included.
  std::unique_ptr<Launcher> launcher;
  try {
    if (reexecuted) return launchReexecuted(*reexecuted, count, arguments);
    launcher = Launcher::launcher();
    if (count >= 3 && std::strcmp(arguments[1], kInvokeOther) == 0) {
      _DLog("%s [Line %d] invoke other %s", kLauncherMain, __LINE__, arguments[2]);
      status = launcher->loadFromArgumentFile(arguments[0], arguments[2]).launch();
    } else {
      status = launcher->load(arguments[0]).launch();
    }
  } catch (const platform::Exception& exception) {
    reportInternalError(__LINE__, exception, exception.callStackSymbols(),
                        exception.description());
    status = 1;
  } catch (const std::exception& exception) {
    // Failures of the C++ runtime itself (memory exhausted, say) carry no
    // call stack; they end the road the same way.
    reportInternalError(__LINE__, exception.what(), {}, exception.what());
    status = 1;
  }
  return status;
}
