// Options files and option arrays: virtual machine options, class-path lines
// and includes of further options files.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "launcher.h"
#include "log.h"
#include "platform/exception.h"
#include "platform/files.h"

namespace zun {
namespace {

constexpr const char* kReadOptionsFile = "-[Launcher readOptionsFile:options:classPath:bundlePath:]";

constexpr std::string_view kClassPathKeyword = "-classpath ";
constexpr std::string_view kPrependKeyword = "-classpath/p ";
constexpr std::string_view kAppendKeyword = "-classpath/a ";
constexpr std::string_view kIncludeKeyword = "-include-options ";
// U+FEFF in UTF-8.
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Options files may include one another without limit in their format; a
// chain of distinct files deeper than this is surely a mistake, and stopping
// there keeps the reader's recursion bounded.
constexpr std::size_t kMaxIncludeDepth = 64;
// A file included again outside a cycle is read each time, so a chain of
// files that each include the next one twice is read 2^depth times: a few
// kilobytes of files would keep the launcher busy for ever. One reading reads
// at most this many files, far more than any real configuration has.
constexpr std::size_t kMaxReads = 4096;

// The blanks trimmed from option lines: the horizontal tab and the Unicode
// space separators (category Zs), in UTF-8.
constexpr std::string_view kBlanks[] = {
    "\t",           " ",            "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81",
    "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87",
    "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80",
};

std::string_view trimBlanks(std::string_view line) {
  for (bool trimmed = true; trimmed && !line.empty();) {
    trimmed = false;
    for (std::string_view blank : kBlanks) {
      if (line.starts_with(blank)) {
        line.remove_prefix(blank.size());
        trimmed = true;
        break;
      }
    }
  }
  // The text is valid UTF-8, so a blank's bytes at the end are that blank and
  // never the tail of a longer character.
  for (bool trimmed = true; trimmed && !line.empty();) {
    trimmed = false;
    for (std::string_view blank : kBlanks) {
      if (line.ends_with(blank)) {
        line.remove_suffix(blank.size());
        trimmed = true;
        break;
      }
    }
  }
  return line;
}

// Every CR and every LF ends a line, so CR LF leaves an empty line between.
std::vector<std::string_view> splitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' || text[i] == '\n') {
      lines.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

// The path an include names: a path in double quotes loses them, an absolute
// one ("/" or "~") is kept, any other is joined to directory.
std::string includePath(std::string_view rest, const std::string& directory) {
  std::string path(rest);
  if (path.starts_with('"') && path.ends_with('"')) {
    if (path.size() < 2) {
      platform::raise(platform::kRangeException,
                      "substringWithRange: range {1, -1} out of bounds; string length 1 "
                      "(removing the quotes of the include path \")");
    }
    path = path.substr(1, path.size() - 2);
  }
  if (path.starts_with('/') || path.starts_with('~')) return path;
  return platform::appendPathComponent(directory, path);
}

// The identity of a file on the include chain: its real path when it exists,
// so that two spellings of one file ("a.vmoptions", "./a.vmoptions", a link)
// are recognized as the same file.
std::string fileIdentity(const std::string& path) {
  std::error_code error;
  const std::filesystem::path real = std::filesystem::canonical(path, error);
  return error ? path : real.string();
}

std::optional<std::string> joinClassPath(const std::optional<std::string>& front,
                                         const std::optional<std::string>& back) {
  if (!front) return back;
  if (!back) return front;
  return *front + ":" + *back;
}

// One reading of an options file and everything it includes. It remembers
// the files on the current include chain so that a file that includes itself,
// directly or through others, is not followed again, and counts the files it
// reads so that no include graph can make it read without end.
class OptionsFileReader {
 public:
  OptionsFileReader(const Launcher& launcher, std::vector<std::string>& options,
                    const std::string& bundlePath)
      : launcher_(launcher), options_(options), bundlePath_(bundlePath) {}

  std::optional<std::string> read(const std::optional<std::string>& givenPath,
                                   std::optional<std::string> classPath) {
    if (!givenPath) return classPath;
    std::string path = replaceOccurrences(*givenPath, "$APP_PACKAGE", bundlePath_);
    // A leading "~" is the home directory, the one that makes the path
    // absolute; a "~" further on belongs to a name ("/tmp/tilde~1/").
    if (path.starts_with('~')) path = platform::homeDirectory() + path.substr(1);
    _DLog("%s [Line %d] option file %@", kReadOptionsFile, __LINE__, path);

    const std::string identity = fileIdentity(path);
    for (const std::string& reading : chain_) {
      if (reading == identity) {
        _DLog("%s [Line %d] skipping include cycle %@", kReadOptionsFile, __LINE__, path);
        return classPath;
      }
    }
    if (chain_.size() >= kMaxIncludeDepth) {
      _DLog("%s [Line %d] skipping include deeper than %d files %@", kReadOptionsFile, __LINE__,
            static_cast<int>(kMaxIncludeDepth), path);
      return classPath;
    }
    if (reads_ >= kMaxReads) {
      _DLog("%s [Line %d] skipping include beyond %d file reads %@", kReadOptionsFile, __LINE__,
            static_cast<int>(kMaxReads), path);
      return classPath;
    }
    ++reads_;

    std::optional<std::string> text = platform::readUtf8File(path);
    if (!text) return classPath;
    // Editors that save a byte-order mark would otherwise make it part of
    // the first line, turning a comment there into an option.
    if (text->starts_with(kByteOrderMark)) text->erase(0, kByteOrderMark.size());

    chain_.push_back(identity);
    const std::string directory = platform::deleteLastPathComponent(path);
    for (std::string_view rawLine : splitLines(*text)) {
      const std::string line(trimBlanks(rawLine));
      _DLog("%s [Line %d] option %@", kReadOptionsFile, __LINE__, line);
      if (line.empty() || line.front() == '#') continue;
      classPath = actOnLine(*launcher_.replaceVariables(line), directory, std::move(classPath));
    }
    chain_.pop_back();
    return classPath;
  }

 private:
  std::optional<std::string> actOnLine(const std::string& line, const std::string& directory,
                                       std::optional<std::string> classPath) {
    const std::string_view text(line);
    if (text.starts_with(kClassPathKeyword))
      return std::string(text.substr(kClassPathKeyword.size()));
    if (text.starts_with(kPrependKeyword))
      return joinClassPath(std::string(text.substr(kPrependKeyword.size())), classPath);
    if (text.starts_with(kAppendKeyword))
      return joinClassPath(classPath, std::string(text.substr(kAppendKeyword.size())));
    if (text.starts_with(kIncludeKeyword))
      return read(includePath(text.substr(kIncludeKeyword.size()), directory), std::move(classPath));
    options_.push_back(line);
    return classPath;
  }

  const Launcher& launcher_;
  std::vector<std::string>& options_;
  const std::string& bundlePath_;
  // Identities of the files being read, outermost first.
  std::vector<std::string> chain_;
  // Files opened so far in this reading, includes and all.
  std::size_t reads_ = 0;
};

}  // namespace

std::optional<std::string> Launcher::readOptionsFile(const std::optional<std::string>& path,
                                                     std::vector<std::string>& options,
                                                     std::optional<std::string> classPath,
                                                     const std::string& bundlePath) {
  return OptionsFileReader(*this, options, bundlePath).read(path, std::move(classPath));
}

std::optional<std::string> Launcher::addPredefinedOptions(const platform::PlistValue* optionArray,
                                                          std::vector<std::string>& options,
                                                          const std::string& bundlePath,
                                                          std::optional<std::string> classPath) {
  if (!optionArray) return classPath;
  const std::string bundleDirectory = platform::deleteLastPathComponent(bundlePath);
  for (const platform::PlistValue& value : optionArray->asList()) {
    const std::string& entry = value.asText();
    if (std::string_view(entry).starts_with(kIncludeKeyword)) {
      // The include path gets the same variables as a line of an options
      // file, so that "$APP_PACKAGE/..." names a file inside the bundle
      // rather than being joined to the bundle's directory.
      const std::string rest = *replaceVariables(entry.substr(kIncludeKeyword.size()));
      classPath = readOptionsFile(includePath(rest, bundleDirectory), options, std::move(classPath),
                                  bundlePath);
    } else {
      options.push_back(*replaceVariables(entry));
    }
  }
  return classPath;
}

}  // namespace zun
