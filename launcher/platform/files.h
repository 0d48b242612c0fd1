#pragma once

#include <cstdint>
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
// What a file was when it was looked at: enough to tell that another
// program has since replaced it or written to it, and what a replacement
// must keep.
struct FileStamp {
  std::uint64_t device = 0, inode = 0, size = 0;
  std::int64_t modifiedNanoseconds = 0, changedNanoseconds = 0;
  std::uint32_t owner = 0, group = 0, mode = 0;  // mode: the permission bits
  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};
struct FileContent {
  enum class Status { Read, Missing, Unreadable };
  Status status = Status::Missing;
  std::string bytes;
  std::optional<FileStamp> stamp;  // of the file read, when Read
};
FileContent readRegularFile(const std::string& path, std::size_t maxBytes);

// How replaceFile ended.
enum class Replacement {
  Done,
  ChangedMeanwhile,  // the file is no longer the one read: left to its writer
  OwnerNotKept,      // the new file could not have the old one's owner and group
  Failed,            // the directory or the temporary could not be written
};
// Replaces the file at path by bytes in one step for its readers: a
// temporary file beside it, synced, then renamed over it, so that a reader
// sees the old file or the new one whole, also after a crash. asRead is the
// file as the caller read it (none: there was none); just before the rename
// the file must still be that (or still be missing), else another program
// has written it meanwhile and nothing is replaced. The new file has the
// old one's owner, group and permission bits, or is not put in its place; a
// new file gets the permissions the umask allows. Temporaries that killed
// writers left beside path are removed on the way.
Replacement replaceFile(const std::string& path, std::string_view bytes,
                        const std::optional<FileStamp>& asRead);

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
