#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "launcher.h"
#include "platform/exception.h"
#include "platform/platform.h"
#include "support/runtime_fixtures.h"
#include "support/temp_dir.h"

namespace zun {
namespace {

using ::testing::ElementsAre;
using ::testing::MatchesRegex;

namespace fs = std::filesystem;

class UnpackerTest : public ::testing::Test {
 protected:
  UnpackerTest() {
    // The switch is read once per process: every test of this program wants
    // the debug lines.
    setenv("KOLVANE_LOG", "yes", 1);
  }

  // The lambda captures this, so the returned Platform must not be used after the fixture is gone.
  platform::Platform capturingPlatform() {
    platform::Platform p;
    p.systemLog = [this](const std::string& line) { logLines.push_back(line); };
    return p;
  }

  // A packed file is just a file with the .jar.pack name; its content "packed" is never checked.
  void pack(const std::string& relative) { test::writeFile(runtime + "/" + relative, "packed"); }

  void writeTool(std::optional<std::string> failOn = std::nullopt, int failStatus = 3) {
    test::writeUnpackTool(runtime, {record, std::move(failOn), failStatus});
  }

  // The record line of a successful or attempted run on one packed file.
  std::string run(const std::string& relative) const {
    std::string pack = runtime + "/" + relative;
    // Drops the five characters of ".pack" to name the jar: runtime/lib/a.jar.pack gives
    // [-r][runtime/lib/a.jar.pack][runtime/lib/a.jar].
    return "[-r][" + pack + "][" + pack.substr(0, pack.size() - 5) + "]";
  }

  std::vector<std::string> runs() const { return test::recordedRuns(record); }

  bool exists(const std::string& relative) const { return fs::exists(runtime + "/" + relative); }

  test::TempDir temp;
  // Built from temp, which works only because temp is declared above.
  std::string runtime = temp / "runtime";
  std::string record = temp / "runs.txt";
  std::vector<std::string> logLines;
  platform::ScopedPlatform platform{capturingPlatform()};
};

TEST_F(UnpackerTest, RuntimeWithoutPackedFilesNeedsNoTool) {
  // Each layout holds a plain jar but no .jar.pack file, so unpack must succeed even though no
  // bin/unpack200 exists.
  for (const char* layout : {"", "lib", "lib/ext"}) {
    SCOPED_TRACE(layout);
    test::TempDir dir;
    if (*layout) test::makeDirectories(dir / layout);
    test::writeFile(dir / "lib/a.jar", "jar");
    EXPECT_TRUE(Unpacker::unpack(dir.path()));
  }
  // Nothing there at all, not even the directory.
  EXPECT_TRUE(Unpacker::unpack(temp / "missing"));
}

TEST_F(UnpackerTest, ExpandsLibThenLibExtWithExactArguments) {
  pack("lib/ext/b.jar.pack");
  pack("lib/a.jar.pack");
  writeTool();

  EXPECT_TRUE(Unpacker::unpack(runtime));

  // lib is scanned before lib/ext, so a.jar.pack runs first even though b.jar.pack was written
  // first.
  EXPECT_THAT(runs(), ElementsAre(run("lib/a.jar.pack"), run("lib/ext/b.jar.pack")));
  EXPECT_FALSE(exists("lib/a.jar.pack"));
  EXPECT_FALSE(exists("lib/ext/b.jar.pack"));
  EXPECT_EQ(test::readFile(runtime + "/lib/a.jar"),
            "expanded from " + runtime + "/lib/a.jar.pack\n");
  EXPECT_TRUE(exists("lib/ext/b.jar"));
  // Exactly three debug lines: one listing everything found, then one per file before its run. The
  // "+" and "[" of the operation name are escaped because they are special in the regular
  // expression.
  EXPECT_THAT(logLines,
              ElementsAre(MatchesRegex("\\+\\[Unpacker unpack:withProgress:\\] \\[Line [0-9]+\\] "
                                       "found \\(lib/a.jar.pack, lib/ext/b.jar.pack\\)"),
                          MatchesRegex(".* \\[Line [0-9]+\\] unpacking lib/a.jar.pack"),
                          MatchesRegex(".* \\[Line [0-9]+\\] unpacking lib/ext/b.jar.pack")));
}

TEST_F(UnpackerTest, KeepsTheDirectoryListingOrder) {
  for (const char* name : {"m.jar.pack", "z.jar.pack", "a.jar.pack", "k.jar.pack"})
    pack(std::string("lib/") + name);
  writeTool();
  // The expected order comes from the file system's own listing, not from sorting, since unpack
  // must keep that order whatever the names.
  std::vector<std::string> expected;
  for (const auto& entry : fs::directory_iterator(runtime + "/lib"))
    expected.push_back(run("lib/" + entry.path().filename().string()));

  EXPECT_TRUE(Unpacker::unpack(runtime));
  EXPECT_EQ(runs(), expected);
}

TEST_F(UnpackerTest, MatchesOnlyNamesEndingExactlyInJarPack) {
  // Only names ending in exactly ".jar.pack", in that case, count; ".jar.pack" alone qualifies,
  // while "jar.pack" lacks the dot before "jar" and a trailing space breaks the match.
  struct Case {
    const char* name;
    bool listed;
  } cases[] = {
      {"a.jar.pack", true},      {"a.JAR.PACK", false}, {"a.jar.Pack", false},
      {"a.jar.pack.old", false}, {"a.jar", false},      {"a.pack", false},
      {".jar.pack", true},       {"jar.pack", false},   {"a.jar.pack ", false},
  };
  for (const Case& c : cases) pack(std::string("lib/") + c.name);
  // The test is on the name alone: a directory so named is listed too.
  test::makeDirectories(runtime + "/lib/ext/d.jar.pack");

  std::vector<std::string> listed;
  Unpacker::addPackedFiles(listed, "lib", runtime);
  Unpacker::addPackedFiles(listed, "lib/ext", runtime);
  for (const Case& c : cases) {
    bool found =
        std::find(listed.begin(), listed.end(), std::string("lib/") + c.name) != listed.end();
    EXPECT_EQ(found, c.listed) << c.name;
  }
  // d.jar.pack is the only match under lib/ext, so it comes after the two lib matches (a.jar.pack
  // and .jar.pack): 2 + 1 = 3 entries.
  EXPECT_EQ(listed.back(), "lib/ext/d.jar.pack");
  EXPECT_EQ(listed.size(), 3u);

  std::vector<std::string> untouched = {"existing"};
  // A missing directory adds nothing and leaves earlier entries in place, since the list is only
  // appended to.
  Unpacker::addPackedFiles(untouched, "missing", runtime);
  EXPECT_THAT(untouched, ElementsAre("existing"));
}

TEST_F(UnpackerTest, StopsAtTheFirstFailedRun) {
  struct Case {
    std::size_t failingRun;
    int failStatus;  // 0: killed by a signal
  } cases[] = {{0, 3}, {0, 0}, {1, 1}, {2, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE("run " + std::to_string(c.failingRun) + " status " + std::to_string(c.failStatus));
    // Each case starts from an empty runtime and record, so earlier cases' jars and runs don't
    // count.
    fs::remove_all(runtime);
    fs::remove(record);
    logLines.clear();
    pack("lib/a.jar.pack");
    pack("lib/ext/b.jar.pack");
    pack("lib/ext/c.jar.pack");
    std::vector<std::string> order = {"lib/a.jar.pack"};
    for (const auto& entry : fs::directory_iterator(runtime + "/lib/ext"))
      order.push_back("lib/ext/" + entry.path().filename().string());
    // failOn takes only the file name. For failingRun 1 this is whichever of b and c the directory
    // lists first.
    writeTool(fs::path(order[c.failingRun]).filename().string(), c.failStatus);

    EXPECT_FALSE(Unpacker::unpack(runtime));

    std::vector<std::string> expectedRuns;
    // Runs up to and including the failing one are recorded: failingRun 1 expects two lines.
    for (std::size_t i = 0; i <= c.failingRun; ++i) expectedRuns.push_back(run(order[i]));
    EXPECT_EQ(runs(), expectedRuns);
    // Files expanded before the failure stay expanded; the rest is untouched.
    for (std::size_t i = 0; i < order.size(); ++i) {
      const std::string jar = order[i].substr(0, order[i].size() - 5);
      // The failing file stays packed because the tool fails without touching anything. For
      // example, failingRun 1 keeps order[1] and order[2] packed and expands only order[0].
      EXPECT_EQ(exists(order[i]), i >= c.failingRun) << order[i];
      EXPECT_EQ(exists(jar), i < c.failingRun) << jar;
    }
    ASSERT_FALSE(logLines.empty());
    EXPECT_THAT(logLines.back(),
                MatchesRegex("\\+\\[Unpacker unpack:withProgress:\\] \\[Line [0-9]+\\] "
                             "Unpack task failed\\."));
  }
}

TEST_F(UnpackerTest, SkipsAFileThatVanishedBeforeItsTurn) {
  pack("lib/a.jar.pack");
  pack("lib/ext/b.jar.pack");
  pack("lib/ext/c.jar.pack");
  writeTool();
  // The run on a.jar.pack also takes b.jar.pack away, as a concurrent launch
  // that expanded it would.
  const std::string tool = runtime + "/bin/unpack200";
  // Appends a shell line to the tool script, so its run on a.jar.pack deletes b.jar.pack. Because
  // lib runs first, b disappears after the scan but before its own turn, and unpack must skip it
  // rather than fail.
  test::writeFile(tool, test::readFile(tool) + "rm -f '" + runtime + "/lib/ext/b.jar.pack'\n");

  EXPECT_TRUE(Unpacker::unpack(runtime));
  EXPECT_THAT(runs(), ElementsAre(run("lib/a.jar.pack"), run("lib/ext/c.jar.pack")));
  EXPECT_FALSE(exists("lib/ext/b.jar"));
}

TEST_F(UnpackerTest, ASecondCallFindsNothingLeft) {
  pack("lib/a.jar.pack");
  pack("lib/ext/b.jar.pack");
  writeTool();
  ASSERT_TRUE(Unpacker::unpack(runtime));
  ASSERT_EQ(runs().size(), 2u);
  logLines.clear();

  EXPECT_TRUE(Unpacker::unpack(runtime));
  EXPECT_EQ(runs().size(), 2u);
  // The second call still logs its found line, now with an empty list, and no unpacking lines.
  EXPECT_THAT(logLines, ElementsAre(MatchesRegex(".* \\[Line [0-9]+\\] found \\(\\)")));
}

TEST_F(UnpackerTest, AMissingToolRaisesOnlyWhenAPackedFileExists) {
  test::makeDirectories(runtime + "/lib");
  EXPECT_TRUE(Unpacker::unpack(runtime));

  pack("lib/a.jar.pack");
  // With a packed file present, a missing tool throws instead of returning false, and the packed
  // file is left where it was.
  EXPECT_THROW(Unpacker::unpack(runtime), platform::Exception);
  EXPECT_TRUE(exists("lib/a.jar.pack"));

  // Present but not executable: it cannot be started either.
  test::writeFile(runtime + "/bin/unpack200", "#!/bin/sh\nexit 0\n");
  EXPECT_THROW(Unpacker::unpack(runtime), platform::Exception);
}

}  // namespace
}  // namespace zun
