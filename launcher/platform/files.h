#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zun::platform {

// File-system operations with the results the launcher relies on. Paths are
// used as given; a relative path is relative to the current directory.

// fileExistsAtPath: anything (file, directory, device) exists at path; a
// dangling symbolic link counts as nothing.
bool fileExists(const std::string& path);
// fileExistsAtPath:isDirectory: with a directory there.
bool isDirectory(const std::string& path);
// contentsOfDirectoryAtPath: every entry name but "." and "..", hidden ones
// included, in the order the file system lists them; none when unreadable.
std::optional<std::vector<std::string>> listDirectory(const std::string& path);
// The whole content of a regular file, read without waiting for a writer,
// for readers that must tell a file that is not there (Missing: nothing at
// the path, or a dangling link) from one that is there but cannot be read
// (Unreadable: no permission, an I/O error, not a regular file, or more than
// maxBytes). bytes is empty unless the status is Read.
struct FileContent {
  enum class Status { Read, Missing, Unreadable };
  Status status = Status::Missing;
  std::string bytes;
};
FileContent readRegularFile(const std::string& path, std::size_t maxBytes);

// stringWithContentsOfFile: with UTF-8: none when missing, unreadable, not a
// regular file (a directory; a device or FIFO, which could block or never
// end), or not valid UTF-8. Never waits for a writer.
std::optional<std::string> readUtf8File(const std::string& path);
// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool isValidUtf8(std::string_view text);
// removeItemAtPath: removes a file or a whole directory tree; false on failure.
bool removeItem(const std::string& path);
// createDirectoryAtPath: without intermediate directories.
bool createDirectory(const std::string& path);
// changeCurrentDirectoryPath:
bool changeCurrentDirectory(const std::string& path);
// currentDirectoryPath: the working directory's absolute path; none when it
// cannot be named (removed, or a parent out of reach), though relative paths
// may still reach files from it.
std::optional<std::string> currentDirectory();

// NSHomeDirectory: $HOME when absolute, else the password database; no
// trailing "/".
std::string homeDirectory();
// NSTemporaryDirectory: $TMPDIR or "/tmp/", always with a trailing "/".
std::optional<std::string> temporaryDirectory();

// Path helpers with the platform's meanings.
// stringByAppendingPathComponent: one "/" between; the component alone when
// dir is empty.
std::string appendPathComponent(const std::string& dir, const std::string& component);
// stringByDeletingLastPathComponent: the empty text when path has no "/".
std::string deleteLastPathComponent(const std::string& path);
// True for a relative path (not empty, not beginning with "/") while the
// working directory cannot be named (currentDirectory() gives none). Such a
// path may still reach files now, but can never be made absolute: after a
// change of directory it names other files, or none.
bool relativeWithoutWorkingDirectory(const std::string& path);

}  // namespace zun::platform
