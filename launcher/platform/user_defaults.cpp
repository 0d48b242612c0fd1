#include "platform/user_defaults.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "platform/bundle.h"
#include "platform/files.h"

namespace zun::platform {
namespace {

std::string preferencesDirectory() { return homeDirectory() + "/Library/Preferences"; }

// A domain names one file in the preferences directory and nothing else.
std::string fileNameOf(const std::string& domain) {
  std::string name = domain;
  for (char& c : name)
    if (c == '/' || c == '\0') c = '_';
  return name + ".plist";
}

PlistValue::Dictionary readDomain(const std::string& path) {
  auto value = readPropertyList(path);
  if (!value || value->type() != PlistValue::Type::Dictionary) return {};
  return value->asDictionary();
}

std::optional<PlistValue> lookUp(const std::string& path, const std::string& key) {
  PlistValue::Dictionary values = readDomain(path);
  auto it = values.find(key);
  if (it == values.end()) return std::nullopt;
  return it->second;
}

// The file that path stands for: path itself, or the end of the chain of
// symbolic links it starts, which is then replaced while the links stay (a
// user may keep the file among the dotfiles elsewhere). None for a link that
// leads nowhere and for a path that cannot be looked at.
std::optional<std::string> fileBehind(const std::string& path) {
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0) return errno == ENOENT ? std::optional(path) : std::nullopt;
  if (!S_ISLNK(info.st_mode)) return path;
  char* target = realpath(path.c_str(), nullptr);
  if (!target) return std::nullopt;
  std::string resolved = target;
  std::free(target);
  return resolved;
}

// A new file beside path that no other writer uses, however many launches
// write at once; its name goes into temporary.
int createBeside(const std::string& path, mode_t mode, std::string& temporary) {
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    temporary = path + "." + std::to_string(getpid()) + "-" + std::to_string(counter++);
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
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

// Replaces the file at path by bytes: a temporary file in its directory,
// synced, then renamed over it, so that a reader sees the old file or the
// new one whole, never a part, even after a crash. A file that was there
// (kept) gives the new one its permission bits, and its owner and group as
// far as this user may give them; a new file gets the permissions the umask
// allows.
bool replaceFile(const std::string& path, std::string_view bytes, const struct stat* kept) {
  std::string temporary;
  // Created private when it takes the place of a file that may be.
  const int fd = createBeside(path, kept ? 0600 : 0666, temporary);
  if (fd < 0) return false;
  bool ok = writeAll(fd, bytes);
  if (ok && kept) {
    // One at a time: a user may give a group of theirs but not an owner.
    // Changing them clears set-id bits, so the mode comes after.
    if (fchown(fd, static_cast<uid_t>(-1), kept->st_gid) != 0 && errno != EPERM) ok = false;
    if (fchown(fd, kept->st_uid, static_cast<gid_t>(-1)) != 0 && errno != EPERM) ok = false;
    ok = ok && fchmod(fd, kept->st_mode & 07777) == 0;
  }
  ok = ok && fsync(fd) == 0;
  ok = close(fd) == 0 && ok;
  if (ok && rename(temporary.c_str(), path.c_str()) == 0) return true;
  unlink(temporary.c_str());
  return false;
}

}  // namespace

UserDefaults UserDefaults::standard() {
  Bundle main = Bundle::main();
  if (auto id = main.identifier(); id && !id->empty()) return UserDefaults(*id);
  std::string name = program_invocation_short_name;
  return UserDefaults(name.empty() ? "zun-client" : name);
}

UserDefaults::UserDefaults(std::string domain) : domain_(std::move(domain)) {}

std::optional<PlistValue> UserDefaults::object(const std::string& key) const {
  if (auto value = lookUp(filePath(), key)) return value;
  return lookUp(preferencesDirectory() + "/.GlobalPreferences.plist", key);
}

std::string UserDefaults::filePath() const {
  return preferencesDirectory() + "/" + fileNameOf(domain_);
}

UserDefaults::Outcome UserDefaults::setValue(const std::string& key, const PlistValue& value) {
  std::string directory = preferencesDirectory();
  std::error_code error;
  std::filesystem::create_directories(directory, error);
  if (!isDirectory(directory)) return Outcome::NotWritten;
  const std::optional<std::string> path = fileBehind(filePath());
  if (!path) return Outcome::FileUnreadable;

  struct stat info {};
  const bool there = stat(path->c_str(), &info) == 0;
  FileContent content = readRegularFile(*path, kMaxPropertyListBytes);
  if (content.status == FileContent::Status::Unreadable) return Outcome::FileUnreadable;
  // An empty file holds nothing to keep: it gains the key as a missing one
  // would, keeping its mode and links.
  std::optional<PropertyListTree> tree =
      content.bytes.empty() ? PropertyListTree::emptyDictionary(PropertyListTree::Format::Binary)
                            : PropertyListTree::parse(content.bytes);
  if (!tree || !tree->isDictionary()) return Outcome::FileUnreadable;
  // The launcher stores the same value on every launch; rewriting an
  // unchanged file would only cost a synced write and a rename each time.
  if (tree->find(key) == value) return Outcome::Stored;
  if (!tree->set(key, value)) return Outcome::NotWritten;
  // Bytes that would not read back as the file's own values would lose some.
  std::optional<std::string> bytes = tree->serialize();
  if (!bytes) return Outcome::FileUnreadable;
  const bool kept = there && content.status == FileContent::Status::Read;
  return replaceFile(*path, *bytes, kept ? &info : nullptr) ? Outcome::Stored : Outcome::NotWritten;
}

}  // namespace zun::platform
