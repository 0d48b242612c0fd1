#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <thread>

#include "platform/platform.h"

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

FileStamp stampOf(const struct stat& info) {
  const auto nanoseconds = [](const timespec& time) {
    return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
  };
  return {static_cast<std::uint64_t>(info.st_dev),
          static_cast<std::uint64_t>(info.st_ino),
          static_cast<std::uint64_t>(info.st_size),
          nanoseconds(info.st_mtim),
          nanoseconds(info.st_ctim),
          info.st_uid,
          info.st_gid,
          info.st_mode & 07777u};
}

// What is at path now; none when nothing is.
std::optional<FileStamp> stampAt(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) return std::nullopt;
  return stampOf(info);
}

bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// A temporary of ours for the file named name: "NAME.zun-client-PID-N.tmp".
// The mark keeps a user's own copy beside the file (a dated "NAME.2024-12")
// from being taken for one and removed.
constexpr std::string_view kTemporaryMark = ".zun-client-", kTemporaryEnd = ".tmp";

std::string temporaryName(const std::string& path, unsigned number) {
  return path + std::string(kTemporaryMark) + std::to_string(getpid()) + "-" +
         std::to_string(number) + std::string(kTemporaryEnd);
}

bool isTemporaryOf(std::string_view entry, std::string_view name) {
  if (!entry.starts_with(name) || !entry.ends_with(kTemporaryEnd)) return false;
  entry.remove_prefix(name.size());
  if (!entry.starts_with(kTemporaryMark)) return false;
  entry.remove_prefix(kTemporaryMark.size());
  entry.remove_suffix(kTemporaryEnd.size());
  const std::size_t dash = entry.find('-');
  const auto digits = [](std::string_view text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
  };
  return dash != std::string_view::npos && digits(entry.substr(0, dash)) &&
         digits(entry.substr(dash + 1));
}

// Temporaries that killed writers left: regular files not locked. Only
// called with the directory's lock held, while no writer is between
// creating its temporary and locking it.
void removeLeftovers(const std::string& directory, std::string_view name) {
  for (const std::string& entry : listDirectory(directory).value_or(std::vector<std::string>())) {
    if (!isTemporaryOf(entry, name)) continue;
    const std::string path = directory + "/" + entry;
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat info {};
    if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && flock(fd, LOCK_EX | LOCK_NB) == 0)
      unlink(path.c_str());
    close(fd);
  }
}

// A new file beside path that no other writer uses, however many launches
// write at once; its name goes into temporary. It stays locked while its
// descriptor is open, and the lock goes with the process, so a writer that
// is killed leaves an unlocked temporary, which the next writer removes:
// every writer creates and locks its temporary, and removes what others
// left, while it holds the directory's lock.
int createBeside(const std::string& path, mode_t mode, std::string& temporary) {
  std::string directory = deleteLastPathComponent(path);
  if (directory.empty()) directory = ".";
  const int lock = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // Another writer holds it for a moment only; one stopped in that moment
  // must not hold this launch for good, which then removes nothing.
  bool locked = false;
  for (int attempt = 0; lock >= 0 && attempt < 1000; ++attempt) {
    if ((locked = flock(lock, LOCK_EX | LOCK_NB) == 0) || (errno != EWOULDBLOCK && errno != EINTR))
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (locked) removeLeftovers(directory, path.substr(path.rfind('/') + 1));
  static std::atomic<unsigned> counter{0};
  int fd = -1;
  for (int attempt = 0; attempt < 100; ++attempt) {
    temporary = temporaryName(path, counter++);
    fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EEXIST) break;
  }
  if (fd >= 0) flock(fd, LOCK_EX | LOCK_NB);
  if (lock >= 0) close(lock);
  return fd;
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
    return {
        errno == ENOENT ? FileContent::Status::Missing : FileContent::Status::Unreadable, {}, {}};
  }
  FileContent content{FileContent::Status::Unreadable, {}, {}};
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
  content.stamp = stampOf(info);
  return content;
}

Replacement replaceFile(const std::string& path, std::string_view bytes,
                        const std::optional<FileStamp>& asRead) {
  std::string temporary;
  // Private until it has the old file's owner and mode.
  const int fd = createBeside(path, asRead ? 0600 : 0666, temporary);
  if (fd < 0) return Replacement::Failed;
  Replacement result = writeAll(fd, bytes) ? Replacement::Done : Replacement::Failed;
  // A file another user owns, or whose group this user may not give, is
  // not this user's to take over. Changing them clears set-id bits, so the
  // mode comes after.
  if (result == Replacement::Done && asRead && fchown(fd, asRead->owner, asRead->group) != 0)
    result = errno == EPERM ? Replacement::OwnerNotKept : Replacement::Failed;
  if (result == Replacement::Done && asRead && fchmod(fd, asRead->mode) != 0)
    result = Replacement::Failed;
  if (result == Replacement::Done && fsync(fd) != 0) result = Replacement::Failed;
  // Closed only once renamed or removed: until then its lock tells other
  // writers that it is no leftover.
  if (result == Replacement::Done) {
    if (current().beforeReplacing) current().beforeReplacing(path);
    // Another program that stores its own values without a lock (read,
    // change, rename over) may have written since the caller read; its
    // values would be lost under ours.
    if (stampAt(path) != asRead)
      result = Replacement::ChangedMeanwhile;
    else if (rename(temporary.c_str(), path.c_str()) != 0)
      result = Replacement::Failed;
  }
  if (result != Replacement::Done) unlink(temporary.c_str());
  close(fd);
  return result;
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
