/*
 * Tests the path and file helpers. These cover path text rules, relative-path detection after the
 * working directory is removed, existence checks, directory listing, UTF-8 reading, and how
 * readRegularFile tells a missing file from an unreadable one. The tests also cover home and
 * temporary directory lookup from the environment.
 */
#include "platform/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "support/temp_dir.h"

namespace zun::platform {
namespace {

// Appending drops extra slashes at the join and collapses doubled slashes inside the directory,
// and an empty directory yields the component unchanged. Deleting keeps "/" for the root, gives ""
// for a single relative name, and ignores a trailing slash, so "a/b/" becomes "a".
TEST(PlatformFiles, PathTextsFollowThePlatformRules) {
  struct Case {
    std::string dir, component, expected;
  } appends[] = {
      {"/a", "b", "/a/b"}, {"/a/", "b", "/a/b"}, {"/a", "/b/", "/a/b"}, {"", "b", "b"},
      {"/", "b", "/b"}, {"a", "Contents/Home/lib/libjli.so", "a/Contents/Home/lib/libjli.so"},
      {"/a//b", "c", "/a/b/c"}, {"", ".kolvane/Messages.bundle", ".kolvane/Messages.bundle"},
  };
  for (const auto& c : appends)
    EXPECT_EQ(appendPathComponent(c.dir, c.component), c.expected) << c.dir << " + " << c.component;

  struct Deletion {
    std::string path, expected;
  } deletions[] = {{"/a/b", "/a"}, {"/a", "/"}, {"/", "/"}, {"a", ""}, {"a/b/", "a"}, {"", ""}};
  for (const auto& c : deletions) EXPECT_EQ(deleteLastPathComponent(c.path), c.expected) << c.path;
}

// A working directory that was removed has no name, though a relative path
// such as ".." still reaches files from it.
TEST(PlatformFiles, RelativePathsWithoutANamedWorkingDirectory) {
  // Back to where the test started, whatever fails on the way.
  struct ReturnToStart {
    // Opening "." keeps a handle to the start directory that works even without a name. The
    // destructor's fchdir returns there even when an ASSERT leaves early.
    int directory = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ~ReturnToStart() {
      if (directory < 0) return;
      (void)!fchdir(directory);
      close(directory);
    }
  } start;
  ASSERT_GE(start.directory, 0);
  test::TempDir dir;
  test::makeDirectories(dir / "gone");
  // While the working directory has a name, no path counts. Once it is removed, the relative
  // paths, including "~/rt", count, while an absolute path and the empty path never do.
  struct Case {
    std::string path;
    bool whileNamed, whileRemoved;
  } cases[] = {
      {"..", false, true},
      {"rt/jdk.jdk", false, true},
      {"~/rt", false, true},
      {dir.path(), false, false},
      {"/", false, false},
      {"", false, false},
  };
  ASSERT_EQ(chdir((dir / "gone").c_str()), 0);
  for (const auto& c : cases)
    EXPECT_EQ(relativeWithoutWorkingDirectory(c.path), c.whileNamed) << "named: " << c.path;
  ASSERT_EQ(rmdir((dir / "gone").c_str()), 0);
  // currentDirectory gives none once the directory has been removed.
  ASSERT_FALSE(currentDirectory());
  for (const auto& c : cases)
    EXPECT_EQ(relativeWithoutWorkingDirectory(c.path), c.whileRemoved) << "removed: " << c.path;
  EXPECT_TRUE(isDirectory("..")) << "the relative path no longer reaches anything";
}

// fileExists follows symlinks, so a dangling link counts as missing. listDirectory includes hidden
// names in no promised order, hence the sort.
TEST(PlatformFiles, ExistenceListingReadingAndRemoval) {
  test::TempDir dir;
  test::writeFile(dir / "d/.hidden", "x");
  test::writeFile(dir / "d/file", "caf\xC3\xA9");
  test::writeFile(dir / "latin1", "caf\xE9");
  test::writeFile(dir / "overlong", "\xC0\xAF");
  ASSERT_EQ(symlink((dir / "nowhere").c_str(), (dir / "dangling").c_str()), 0);

  EXPECT_TRUE(fileExists(dir / "d"));
  EXPECT_TRUE(isDirectory(dir / "d"));
  EXPECT_FALSE(isDirectory(dir / "d/file"));
  EXPECT_FALSE(fileExists(dir / "dangling"));
  EXPECT_FALSE(fileExists(dir / "missing"));

  auto names = listDirectory(dir / "d");
  ASSERT_TRUE(names);
  std::sort(names->begin(), names->end());
  EXPECT_EQ(*names, (std::vector<std::string>{".hidden", "file"}));
  EXPECT_FALSE(listDirectory(dir / "missing"));

  // Only valid UTF-8 is returned: a lone Latin-1 byte and an overlong two-byte form both give
  // none, as do a directory and a missing file.
  EXPECT_EQ(readUtf8File(dir / "d/file"), "caf\xC3\xA9");
  EXPECT_FALSE(readUtf8File(dir / "latin1"));
  EXPECT_FALSE(readUtf8File(dir / "overlong"));
  EXPECT_FALSE(readUtf8File(dir / "d"));
  EXPECT_FALSE(readUtf8File(dir / "missing"));

  // createDirectory fails on an existing directory and does not create parents. removeItem removes
  // a non-empty directory and fails once it is gone.
  EXPECT_TRUE(createDirectory(dir / "new"));
  EXPECT_FALSE(createDirectory(dir / "new"));
  EXPECT_FALSE(createDirectory(dir / "no/parent"));
  EXPECT_TRUE(removeItem(dir / "d"));
  EXPECT_FALSE(fileExists(dir / "d"));
  EXPECT_FALSE(removeItem(dir / "d"));
}

// Options files and argument files come from the user: a device or a FIFO
// named there must neither block the launcher nor make it read without end.
TEST(PlatformFiles, ReadsOnlyRegularFilesAndNeverWaits) {
  test::TempDir dir;
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  ASSERT_EQ(symlink("/dev/zero", (dir / "zero-link").c_str()), 0);
  // Each special file gives none, whether named directly or through a symlink, while a symlink to
  // a regular file is followed and read.
  for (const std::string& path : {dir / "fifo", dir / "zero-link", std::string("/dev/zero"),
                                 std::string("/dev/null"), std::string("/dev/urandom")})
    EXPECT_FALSE(readUtf8File(path)) << path;
  test::writeFile(dir / "regular", "-Xmx1g\n");
  ASSERT_EQ(symlink((dir / "regular").c_str(), (dir / "regular-link").c_str()), 0);
  EXPECT_EQ(readUtf8File(dir / "regular-link"), "-Xmx1g\n");
}

// A writer that replaces a file must tell a file that is not there from one
// that is there but cannot be read.
TEST(PlatformFiles, ARegularFileIsReadMissingOrUnreadable) {
  using Status = FileContent::Status;
  test::TempDir dir;
  test::writeFile(dir / "regular", "12345");
  ASSERT_EQ(symlink((dir / "nowhere").c_str(), (dir / "dangling").c_str()), 0);
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  // A 5-byte file read with limit 5 succeeds, but limit 4 gives Unreadable, not a truncated read.
  // A missing last or middle component and a dangling link are Missing. A file used as a
  // directory, a directory, a FIFO and a device are Unreadable, and bytes stay empty unless the
  // status is Read.
  const struct {
    std::string path;
    std::size_t maxBytes;
    Status status;
    std::string bytes;
  } cases[] = {
      {dir / "regular", 5, Status::Read, "12345"},
      {dir / "regular", 4, Status::Unreadable, ""},
      {dir / "missing", 5, Status::Missing, ""},
      {dir / "dangling", 5, Status::Missing, ""},
      {dir / "missing/below", 5, Status::Missing, ""},
      {dir / "regular/below", 5, Status::Unreadable, ""},
      {dir.path(), 5, Status::Unreadable, ""},
      {dir / "fifo", 5, Status::Unreadable, ""},
      {"/dev/zero", 5, Status::Unreadable, ""},
  };
  for (const auto& c : cases) {
    const FileContent content = readRegularFile(c.path, c.maxBytes);
    EXPECT_EQ(content.status, c.status) << c.path << " up to " << c.maxBytes;
    EXPECT_EQ(content.bytes, c.bytes) << c.path << " up to " << c.maxBytes;
  }
}

TEST(PlatformFiles, HomeAndTemporaryDirectories) {
  test::TempDir dir;
  // A trailing slash in HOME is trimmed, and a relative HOME is not used at all.
  setenv("HOME", (dir.path() + "/").c_str(), 1);
  EXPECT_EQ(homeDirectory(), dir.path());
  setenv("HOME", "relative/home", 1);
  EXPECT_EQ(homeDirectory().front(), '/');  // from the password database

  // Unlike homeDirectory, temporaryDirectory ends in a slash: it appends one to TMPDIR and falls
  // back to /tmp/ when TMPDIR is unset.
  setenv("TMPDIR", dir.path().c_str(), 1);
  EXPECT_EQ(temporaryDirectory(), dir.path() + "/");
  unsetenv("TMPDIR");
  EXPECT_EQ(temporaryDirectory(), "/tmp/");
}

}  // namespace
}  // namespace zun::platform
