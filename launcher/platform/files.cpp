#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstdint>
#include <filesystem>
#include <limits>

namespace zun::platform {
namespace {

std::string withoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// Runs of "/" become one and a trailing "/" goes, as the platform's path
// texts are standardized.
std::string collapseSlashes(const std::string& path) {
  std::string out;
  for (char c : path) {
    if (c == '/' && !out.empty() && out.back() == '/') continue;
    out += c;
  }
  return withoutTrailingSlashes(out);
}

}  // namespace

bool fileExists(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0;
}

bool isDirectory(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::optional<std::vector<std::string>> listDirectory(const std::string& path) {
  DIR* dir = opendir(path.c_str());
  if (!dir) return std::nullopt;
  std::vector<std::string> names;
  while (dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(dir);
  return names;
}

bool isValidUtf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    const int length =
        c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    if (!length || text.size() - i < static_cast<std::size_t>(length)) return false;
    std::uint32_t code = length == 1 ? c : c & (0x7F >> length);
    for (int k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = code << 6 | (next & 0x3F);
    }
    if ((length == 2 && code < 0x80) || (length == 3 && code < 0x800) ||
        (length == 4 && code < 0x10000) || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
      return false;
    i += length;
  }
  return true;
}

FileContent readRegularFile(const std::string& path, std::size_t maxBytes) {
  // Opened without waiting, so that a FIFO without a writer cannot block the
  // launcher, and read only when it is a regular file: a device (/dev/zero)
  // or a FIFO may never end.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    return {errno == ENOENT ? FileContent::Status::Missing : FileContent::Status::Unreadable,
            {}};
  }
  FileContent content{FileContent::Status::Unreadable, {}};
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) ||
      static_cast<std::uint64_t>(info.st_size) > maxBytes) {
    close(fd);
    return content;
  }
  char buffer[65536];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || content.bytes.size() + static_cast<std::size_t>(n) > maxBytes) {
      close(fd);
      content.bytes.clear();
      return content;
    }
    if (n == 0) break;
    content.bytes.append(buffer, static_cast<std::size_t>(n));
  }
  close(fd);
  content.status = FileContent::Status::Read;
  return content;
}

std::optional<std::string> readUtf8File(const std::string& path) {
  FileContent content = readRegularFile(path, std::numeric_limits<std::size_t>::max());
  if (content.status != FileContent::Status::Read || !isValidUtf8(content.bytes))
    return std::nullopt;
  return std::move(content.bytes);
}

bool removeItem(const std::string& path) {
  std::error_code error;
  auto removed = std::filesystem::remove_all(path, error);
  return !error && removed > 0;
}

bool createDirectory(const std::string& path) { return mkdir(path.c_str(), 0777) == 0; }

bool changeCurrentDirectory(const std::string& path) { return chdir(path.c_str()) == 0; }

std::optional<std::string> currentDirectory() {
  char* path = getcwd(nullptr, 0);
  if (!path) return std::nullopt;
  std::string directory = path;
  std::free(path);
  return directory;
}

std::string homeDirectory() {
  const char* home = std::getenv("HOME");
  if (home && home[0] == '/') return withoutTrailingSlashes(home);
  if (passwd* entry = getpwuid(getuid()); entry && entry->pw_dir)
    return withoutTrailingSlashes(entry->pw_dir);
  return "/";
}

std::optional<std::string> temporaryDirectory() {
  const char* tmp = std::getenv("TMPDIR");
  std::string dir = tmp && *tmp ? tmp : "/tmp/";
  if (dir.back() != '/') dir += '/';
  return dir;
}

std::string appendPathComponent(const std::string& dir, const std::string& component) {
  if (dir.empty()) return collapseSlashes(component);
  return collapseSlashes(dir + "/" + component);
}

std::string deleteLastPathComponent(const std::string& path) {
  std::string clean = collapseSlashes(path);
  if (clean == "/") return "/";
  std::size_t slash = clean.rfind('/');
  if (slash == std::string::npos) return "";
  if (slash == 0) return "/";
  return clean.substr(0, slash);
}

bool relativeWithoutWorkingDirectory(const std::string& path) {
  return !path.empty() && path.front() != '/' && !currentDirectory();
}

}  // namespace zun::platform
