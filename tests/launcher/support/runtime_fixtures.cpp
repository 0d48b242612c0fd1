/*
 * Prepares on-disk runtimes for launcher tests. It locates an installed JDK at a fixed path and
 * reads its version from the release file. It lays out runtime bundles, each an XML Info.plist
 * plus a Contents/Home directory or a symlink to a real JDK home. It installs a shell-script
 * unpack200 that records its arguments to a file, which recordedRuns reads back.
 * setJavaChildEnvironment adjusts the environment given to child processes that start Java.
 */
#include "support/runtime_fixtures.h"

#include <sys/stat.h>

#include <filesystem>
#include <sstream>
#include <stdexcept>

#include "support/temp_dir.h"

namespace zun::test {
namespace {

std::string escapeXml(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Single-quoted for the shell: every ' becomes '\''.
std::string shellQuote(const std::string& text) {
  // For example, it's becomes 'it'\''s', which the shell reads back as the original text.
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// JAVA_VERSION="17.0.13" in the JDK's release file.
std::optional<std::string> releaseVersion(const std::string& home) {
  // The first line that starts with the key and has a closing quote wins; a value without a
  // closing quote is skipped.
  std::istringstream release(readFile(home + "/release"));
  const std::string key = "JAVA_VERSION=\"";
  for (std::string line; std::getline(release, line);) {
    if (line.rfind(key, 0) != 0) continue;
    std::string value = line.substr(key.size());
    if (auto quote = value.find('"'); quote != std::string::npos) return value.substr(0, quote);
  }
  return std::nullopt;
}

}  // namespace

// Only majors 17 and 25 are recognised, each at one fixed home; a missing java binary or release
// version also gives none, so tests can skip.
std::optional<RealJdk> realJdk(int major) {
  std::string home;
  if (major == 17)
    home = "/usr/lib/jvm/java-17-openjdk-amd64";
  else if (major == 25)
    home = "/usr/lib/jvm/temurin-25-jdk-amd64";
  else
    return std::nullopt;
  if (!std::filesystem::exists(home + "/bin/java")) return std::nullopt;
  auto version = releaseVersion(home);
  if (!version) return std::nullopt;
  return RealJdk{home, *version};
}

void writeInfoPlist(const std::string& path,
                    const std::vector<std::pair<std::string, std::string>>& entries) {
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
      "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
      "<plist version=\"1.0\">\n<dict>\n";
  for (const auto& [key, value] : entries) {
    xml += "  <key>" + escapeXml(key) + "</key>\n  ";
    // A value starting with '<' is inserted as raw plist XML, which is how makeRuntimeBundle
    // passes the JavaVM dictionary; any other value becomes an escaped string, an empty one giving
    // <string></string>.
    xml += !value.empty() && value.front() == '<' ? value
                                                  : "<string>" + escapeXml(value) + "</string>";
    xml += "\n";
  }
  xml += "</dict>\n</plist>\n";
  writeFile(path, xml);
}

std::string makeRuntimeBundle(const std::string& path, const RuntimeBundle& bundle) {
  std::vector<std::pair<std::string, std::string>> entries;
  if (bundle.identifier) entries.emplace_back("CFBundleIdentifier", *bundle.identifier);
  if (bundle.bundleVersion) entries.emplace_back("CFBundleVersion", *bundle.bundleVersion);
  if (bundle.infoString) entries.emplace_back("CFBundleGetInfoString", *bundle.infoString);
  if (bundle.evarVersion) entries.emplace_back("EvarVersion", *bundle.evarVersion);
  // JVMVersion sits inside a JavaVM dictionary rather than at the top level.
  if (bundle.jvmVersion)
    entries.emplace_back("JavaVM", "<dict><key>JVMVersion</key><string>" +
                                       escapeXml(*bundle.jvmVersion) + "</string></dict>");
  writeInfoPlist(path + "/Contents/Info.plist", entries);

  const std::string home = path + "/Contents/Home";
  // With linkHomeTo, Home is a symlink to that directory (for example a real JDK); otherwise it is
  // an empty directory.
  if (bundle.linkHomeTo)
    std::filesystem::create_directory_symlink(*bundle.linkHomeTo, home);
  else
    makeDirectories(home);
  return path;
}

std::string makeRuntimeBundle(const std::string& path, const RealJdk& jdk) {
  RuntimeBundle bundle;
  bundle.jvmVersion = jdk.version;
  bundle.linkHomeTo = jdk.home;
  return makeRuntimeBundle(path, bundle);
}

void writeUnpackTool(const std::string& runtimeHome, const UnpackTool& tool) {
  std::string script = "#!/bin/sh\n";
  // Each run appends one line with every argument in brackets, so "-r a.pack out.jar" records
  // "[-r][a.pack][out.jar]". Recording happens first, so failing runs are recorded too.
  script += "for argument; do printf '[%s]' \"$argument\"; done >> " + shellQuote(tool.recordPath) +
            "\necho >> " + shellQuote(tool.recordPath) + "\n";
  if (tool.failOn) {
    // Matches when the second argument ends in "/" plus failOn, quoted so the name is taken
    // literally. A failStatus of 0 makes the script kill itself with SIGKILL instead of exiting.
    script += "case \"$2\" in */" + shellQuote(*tool.failOn) + ") ";
    script += tool.failStatus == 0 ? "kill -KILL $$" : "exit " + std::to_string(tool.failStatus);
    script += ";; esac\n";
  }
  // On the normal path, -r must come first (else exit 2); the script then writes "expanded from
  // <input>" to the third argument (else exit 4) and deletes the input (else exit 5).
  script +=
      "[ \"$1\" = -r ] || exit 2\n"
      "printf 'expanded from %s\\n' \"$2\" > \"$3\" || exit 4\n"
      "rm -f \"$2\" || exit 5\n";
  const std::string path = runtimeHome + "/bin/unpack200";
  writeFile(path, script);
  // The script must be executable for the launcher to run it as bin/unpack200.
  if (chmod(path.c_str(), 0755) != 0) throw std::runtime_error("cannot chmod " + path);
}

std::vector<std::string> recordedRuns(const std::string& recordPath) {
  std::vector<std::string> runs;
  std::istringstream record(readFile(recordPath));
  // Each line is one recorded run, in run order.
  for (std::string line; std::getline(record, line);) runs.push_back(line);
  return runs;
}

void setJavaChildEnvironment(std::map<std::string, std::optional<std::string>>& environment) {
  // Removes the three variables the Java launcher reads extra options from, so the outer
  // environment cannot add JVM options to the child.
  for (const char* name : {"JDK_JAVA_OPTIONS", "JAVA_TOOL_OPTIONS", "_JAVA_OPTIONS"})
    environment[name] = std::nullopt;
#ifdef ZUN_SANITIZE_BUILD
  // In sanitizer builds, leak detection is turned off and the JVM's own SEGV handling is allowed
  // to take over from ASan.
  environment["ASAN_OPTIONS"] = "handle_segv=0:detect_leaks=0:allow_user_segv_handler=1";
#endif
}

}  // namespace zun::test
