#include "platform/files.h"

#include <dirent.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace zun::platform {
namespace {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool isValidUtf8(const std::string& text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    unsigned char c = *p;
    int length;
    std::uint32_t code;
    if (c < 0x80) {
      ++p;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      length = 2;
      code = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      length = 3;
      code = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      length = 4;
      code = c & 0x07;
    } else {
      return false;
    }
    if (end - p < length) return false;
    for (int i = 1; i < length; ++i) {
      if ((p[i] & 0xC0) != 0x80) return false;
      code = (code << 6) | (p[i] & 0x3F);
    }
    if ((length == 2 && code < 0x80) || (length == 3 && code < 0x800) ||
        (length == 4 && code < 0x10000) || code > 0x10FFFF ||
        (code >= 0xD800 && code <= 0xDFFF))
      return false;
    p += length;
  }
  return true;
}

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

std::optional<std::string> readUtf8File(const std::string& path) {
  if (isDirectory(path)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad() || !isValidUtf8(bytes)) return std::nullopt;
  return bytes;
}

bool removeItem(const std::string& path) {
  std::error_code error;
  auto removed = std::filesystem::remove_all(path, error);
  return !error && removed > 0;
}

bool createDirectory(const std::string& path) { return mkdir(path.c_str(), 0777) == 0; }

bool changeCurrentDirectory(const std::string& path) { return chdir(path.c_str()) == 0; }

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

}  // namespace zun::platform
