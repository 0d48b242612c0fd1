// The re-execution marker: its text, the rule that takes it, and its life in
// this process's environment.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "reexec_marker.h"
#include "support/temp_dir.h"

namespace zun {
namespace {

// The vector the marker below was left for.
const char* const kVector[] = {"/app/Contents/MacOS/zun-client", "-Dx=1", "Main", ""};
const std::uint64_t kDigest = argumentVectorDigest(4, kVector);

const ReexecMarker kMarker{4242, 4, kDigest, "11.0.2 beta", "/jdk/lib/libjli.so",
                           "/other/lib/server"};

TEST(ReexecMarkerTest, FormatsEveryField) {
  EXPECT_EQ(formatReexecMarker(kMarker),
            "4242:4:" + std::to_string(kDigest) +
                ":11:11.0.2 beta:18:/jdk/lib/libjli.so:/other/lib/server");
  EXPECT_EQ(parseReexecMarker(formatReexecMarker(kMarker)), kMarker);
}

TEST(ReexecMarkerTest, TheDigestTellsVectorsApart) {
  const char* const joined[] = {"/app/Contents/MacOS/zun-client", "-Dx=1Main", ""};
  const char* const split[] = {"/app/Contents/MacOS/zun-client", "-Dx=", "1", "Main", ""};
  const char* const shifted[] = {"/app/Contents/MacOS/zun-client", "-Dx=1", "Main", "", ""};
  EXPECT_EQ(argumentVectorDigest(4, kVector), kDigest);
  EXPECT_NE(argumentVectorDigest(3, joined), kDigest);
  EXPECT_NE(argumentVectorDigest(4, split), kDigest);
  EXPECT_NE(argumentVectorDigest(3, kVector), kDigest);
  EXPECT_NE(argumentVectorDigest(5, shifted), kDigest);
  EXPECT_NE(argumentVectorDigest(0, kVector), kDigest);
}

struct ParseCase {
  const char* name;
  const char* text;
  std::optional<ReexecMarker> marker;
};

void PrintTo(const ParseCase& c, std::ostream* out) { *out << c.name; }

class ReexecMarkerParseTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ReexecMarkerParseTest, Parses) {
  EXPECT_EQ(parseReexecMarker(GetParam().text), GetParam().marker) << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(
    Texts, ReexecMarkerParseTest,
    ::testing::Values(
        ParseCase{"WellFormed", "7:2:99:5:1.7.0:4:/lib:/a:/b",
                  ReexecMarker{7, 2, 99, "1.7.0", "/lib", "/a:/b"}},
        ParseCase{"ColonsInEveryField", "7:2:99:5:1:2:3:5:/l:ib::/a:",
                  ReexecMarker{7, 2, 99, "1:2:3", "/l:ib", ":/a:"}},
        ParseCase{"EmptyVersion", "7:0:0:0::4:/lib:/a", ReexecMarker{7, 0, 0, "", "/lib", "/a"}},
        ParseCase{"LeadingZeros", "007:02:099:05:1.7.0:04:/lib:/a",
                  ReexecMarker{7, 2, 99, "1.7.0", "/lib", "/a"}},
        ParseCase{"LargestDigest", "7:2:18446744073709551615:5:1.7.0:4:/lib:/a",
                  ReexecMarker{7, 2, 18446744073709551615u, "1.7.0", "/lib", "/a"}},
        ParseCase{"Empty", "", std::nullopt},
        ParseCase{"PidAlone", "7", std::nullopt},
        ParseCase{"PidOutOfRange", "99999999999999999999999:2:99:5:1.7.0:4:/lib:/a", std::nullopt},
        ParseCase{"SignedPid", "+7:2:99:5:1.7.0:4:/lib:/a", std::nullopt},
        ParseCase{"NegativePid", "-7:2:99:5:1.7.0:4:/lib:/a", std::nullopt},
        ParseCase{"BlankBeforePid", " 7:2:99:5:1.7.0:4:/lib:/a", std::nullopt},
        ParseCase{"NoPid", ":2:99:5:1.7.0:4:/lib:/a", std::nullopt},
        ParseCase{"NoCount", "7::99:5:1.7.0:4:/lib:/a", std::nullopt},
        ParseCase{"NegativeCount", "7:-2:99:5:1.7.0:4:/lib:/a", std::nullopt},
        ParseCase{"NoDigest", "7:2::5:1.7.0:4:/lib:/a", std::nullopt},
        ParseCase{"DigestOutOfRange", "7:2:18446744073709551616:5:1.7.0:4:/lib:/a", std::nullopt},
        ParseCase{"HexadecimalDigest", "7:2:ff:5:1.7.0:4:/lib:/a", std::nullopt},
        ParseCase{"NoLength", "7:2:99::1.7.0:4:/lib:/a", std::nullopt},
        ParseCase{"LengthNotANumber", "7:2:99:five:1.7.0:4:/lib:/a", std::nullopt},
        ParseCase{"SignedLength", "7:2:99:+5:1.7.0:4:/lib:/a", std::nullopt},
        ParseCase{"LengthTooLong", "7:2:99:50:1.7.0:4:/lib:/a", std::nullopt},
        ParseCase{"LengthTooShort", "7:2:99:3:1.7.0:4:/lib:/a", std::nullopt},
        ParseCase{"LengthOutOfRange", "7:2:99:99999999999999999999999:1.7.0:4:/lib:/a",
                  std::nullopt},
        ParseCase{"NoLibraryPath", "7:2:99:5:1.7.0:0::/a", std::nullopt},
        ParseCase{"NoSearchPath", "7:2:99:5:1.7.0:4:/lib:", std::nullopt},
        ParseCase{"NoSeparatorBeforeTheSearchPath", "7:2:99:5:1.7.0:4:/lib", std::nullopt},
        ParseCase{"EarlierFormat", "7:5:1.7.0:4:/lib:/a", std::nullopt},
        ParseCase{"FirstFormat", "7:5:1.7.0:/jdk/lib/libjli.so", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// The parser reads only the bytes it is given: the environment's text ends
// in a NUL, but a view into a longer text does not. Each prefix of a marker
// is parsed as a view into the whole marker, where a read past its end would
// find the next field's bytes, and as an exact-size heap copy, where the
// address sanitizer reports such a read.
TEST(ReexecMarkerTest, ReadsNoByteAfterTheText) {
  const std::string whole = formatReexecMarker(kMarker);
  const std::size_t searchPathStart = whole.size() - kMarker.librarySearchPath.size();
  for (std::size_t length = 0; length <= whole.size(); ++length) {
    SCOPED_TRACE(whole.substr(0, length));
    std::optional<ReexecMarker> expected;
    if (length > searchPathStart) {
      expected = kMarker;
      expected->librarySearchPath = whole.substr(searchPathStart, length - searchPathStart);
    }
    EXPECT_EQ(parseReexecMarker(std::string_view(whole).substr(0, length)), expected);

    std::unique_ptr<char[]> exact(new char[length]);
    std::memcpy(exact.get(), whole.data(), length);
    EXPECT_EQ(parseReexecMarker(std::string_view(exact.get(), length)), expected);
  }
}

struct RuleCase {
  const char* name;
  std::uint64_t pid;
  bool secure;
  std::optional<std::string> searchPath;  // LD_LIBRARY_PATH of the image
  int count;                              // the image's vector: kVector's first entries
  bool taken;
};

void PrintTo(const RuleCase& c, std::ostream* out) { *out << c.name; }

class ReexecMarkerRuleTest : public ::testing::TestWithParam<RuleCase> {};

TEST_P(ReexecMarkerRuleTest, TakesOnlyAReexecutionOfTheSameImage) {
  const RuleCase& c = GetParam();
  ReexecImage image{c.pid, c.secure, std::nullopt, static_cast<std::uint64_t>(c.count),
                    argumentVectorDigest(c.count, kVector)};
  if (c.searchPath) image.librarySearchPath = *c.searchPath;
  EXPECT_EQ(markerTellsOfReexecution(kMarker, image), c.taken);
}

// The library's own directories in front of the recorded value, as the
// runtime's library puts them there before it re-executes: its virtual
// machine's, inside the library's own directory /jdk/lib, first.
constexpr const char* kPutInFront = "/jdk/lib/server:/jdk/lib:/other/lib/server";

INSTANTIATE_TEST_SUITE_P(
    Images, ReexecMarkerRuleTest,
    ::testing::Values(
        RuleCase{"ReexecutedByTheLibrary", 4242, false, kPutInFront, 4, true},
        RuleCase{"WithTheParentOfItsHomeToo", 4242, false,
                 "/jdk/lib/server:/jdk/lib:/jdk/../lib:/other/lib/server", 4, true},
        RuleCase{"TheLibrarysDirectoryItselfFirst", 4242, false, "/jdk/lib:/other/lib/server", 4,
                 true},
        RuleCase{"ADirectoryDeeperInside", 4242, false, "/jdk/lib/a/b:/other/lib/server", 4, true},
        RuleCase{"AnotherPid", 4243, false, kPutInFront, 4, false},
        RuleCase{"ElevatedPrivileges", 4242, true, kPutInFront, 4, false},
        // The library executes the program with the vector it was handed.
        RuleCase{"FewerArguments", 4242, false, kPutInFront, 2, false},
        RuleCase{"NoArguments", 4242, false, kPutInFront, 0, false},
        // An in-place restart, or pid 1 of another pid namespace: the value
        // is as it was recorded.
        RuleCase{"SearchPathUnchanged", 4242, false, "/other/lib/server", 4, false},
        RuleCase{"SearchPathUnset", 4242, false, std::nullopt, 4, false},
        RuleCase{"SearchPathEmpty", 4242, false, "", 4, false},
        // An application that put a directory of its own in front, in front
        // of what the library once put there too.
        RuleCase{"ApplicationsDirectoryInFront", 4242, false, "/opt/plugin/lib:/other/lib/server",
                 4, false},
        RuleCase{"ApplicationsDirectoryBeforeTheLibrarys", 4242, false,
                 "/opt/plugin/lib:/jdk/lib/server:/jdk/lib:/other/lib/server", 4, false},
        RuleCase{"EmptyEntryInFront", 4242, false, ":/other/lib/server", 4, false},
        RuleCase{"EmptyEntryBeforeTheLibrarys", 4242, false, ":/jdk/lib/server:/other/lib/server",
                 4, false},
        // Names that only begin with the same text as the library's directory.
        RuleCase{"ASiblingWithALongerName", 4242, false, "/jdk/library:/other/lib/server", 4,
                 false},
        RuleCase{"TheParentDirectory", 4242, false, "/jdk:/other/lib/server", 4, false},
        RuleCase{"SearchPathChangedElsewhere", 4242, false, "/jdk/lib/server:/usr/lib", 4, false},
        RuleCase{"RecordedValueAfterTheEnd", 4242, false, "/other/lib/server:/jdk/lib", 4, false},
        RuleCase{"NoSeparatorInFront", 4242, false, "/x/other/lib/server", 4, false},
        // One directory inside the library's whose name merely ends with the
        // recorded value: that value is no longer an entry of its own.
        RuleCase{"OneDirectoryEndingInTheRecordedValue", 4242, false,
                 "/jdk/lib/server/other/lib/server", 4, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ReexecMarkerTest, ALibraryWithoutADirectoryIsNeverTaken) {
  // Left by hand or by another program: a library named without "/" has no
  // directory of its own to find in front.
  ReexecMarker marker = kMarker;
  marker.libraryPath = "libjli.so";
  const ReexecImage image{4242, false, std::string_view(":/other/lib/server"), 4, kDigest};
  EXPECT_FALSE(markerTellsOfReexecution(marker, image));
  // A library at the root has the root as its directory.
  marker.libraryPath = "/libjli.so";
  EXPECT_TRUE(markerTellsOfReexecution(
      marker, {4242, false, std::string_view("/lib/server:/other/lib/server"), 4, kDigest}));
}

// The environment's side, in this process. Each test leaves the two
// variables as it found them.
class ReexecMarkerEnvironmentTest : public ::testing::Test {
 protected:
  ReexecMarkerEnvironmentTest()
      : savedMarker_(saved(kReexecMarkerVariable)), savedSearchPath_(saved("LD_LIBRARY_PATH")) {}
  ~ReexecMarkerEnvironmentTest() override {
    restore(kReexecMarkerVariable, savedMarker_);
    restore("LD_LIBRARY_PATH", savedSearchPath_);
  }

  static std::optional<std::string> saved(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
  }
  static void restore(const char* name, const std::optional<std::string>& value) {
    if (value) setenv(name, value->c_str(), 1);
    else unsetenv(name);
  }

  static std::uint64_t self() { return static_cast<std::uint64_t>(getpid()); }

 private:
  std::optional<std::string> savedMarker_;
  std::optional<std::string> savedSearchPath_;
};

TEST_F(ReexecMarkerEnvironmentTest, IsLeftOnlyWithALibrarySearchPath) {
  unsetenv(kReexecMarkerVariable);
  for (const char* searchPath : {static_cast<const char*>(nullptr), ""}) {
    restore("LD_LIBRARY_PATH", searchPath ? std::optional<std::string>(searchPath) : std::nullopt);
    leaveReexecMarker("/jdk/lib/libjli.so", "17", 4, kVector);
    EXPECT_EQ(std::getenv(kReexecMarkerVariable), nullptr);
  }

  setenv("LD_LIBRARY_PATH", "/other/lib/server", 1);
  leaveReexecMarker("/jdk/lib/libjli.so", "17", 4, kVector);
  ASSERT_NE(std::getenv(kReexecMarkerVariable), nullptr);
  EXPECT_EQ(parseReexecMarker(std::getenv(kReexecMarkerVariable)),
            (ReexecMarker{self(), 4, kDigest, "17", "/jdk/lib/libjli.so", "/other/lib/server"}));
}

TEST_F(ReexecMarkerEnvironmentTest, RecordsTheLibraryByItsRealPath) {
  // A runtime bundle whose home is a link to the runtime, and a library that
  // is a link itself: the runtime's library resolves both when it names its
  // own directories.
  test::TempDir tmp;
  test::writeFile(tmp / "jdk/lib/libjli.so", "");
  test::makeDirectories(tmp / "other/lib");
  ASSERT_EQ(symlink((tmp / "jdk/lib/libjli.so").c_str(), (tmp / "other/lib/libjli.so").c_str()), 0);
  test::makeDirectories(tmp / "jre.bundle/Contents");
  ASSERT_EQ(symlink((tmp / "other").c_str(), (tmp / "jre.bundle/Contents/Home").c_str()), 0);

  setenv("LD_LIBRARY_PATH", "/usr/local/lib", 1);
  leaveReexecMarker(tmp / "jre.bundle/Contents/Home/lib/libjli.so", "17", 4, kVector);
  ASSERT_NE(std::getenv(kReexecMarkerVariable), nullptr);
  std::optional<ReexecMarker> marker = parseReexecMarker(std::getenv(kReexecMarkerVariable));
  ASSERT_TRUE(marker);
  EXPECT_EQ(marker->libraryPath, tmp / "jdk/lib/libjli.so");
}

TEST_F(ReexecMarkerEnvironmentTest, IsTakenAfterTheLibraryPutItsDirectoriesInFront) {
  setenv("LD_LIBRARY_PATH", "/other/lib/server", 1);
  leaveReexecMarker("/jdk/lib/libjli.so", "17", 4, kVector);
  setenv("LD_LIBRARY_PATH", "/jdk/lib/server:/jdk/lib:/other/lib/server", 1);

  EXPECT_EQ(takeReexecMarker(4, kVector),
            (ReexecMarker{self(), 4, kDigest, "17", "/jdk/lib/libjli.so", "/other/lib/server"}));
  EXPECT_EQ(std::getenv(kReexecMarkerVariable), nullptr);
}

TEST_F(ReexecMarkerEnvironmentTest, AMarkerNotTakenIsRemovedToo) {
  const char* const restarted[] = {"/app/Contents/MacOS/zun-client", "again"};
  const struct {
    std::string marker;
    const char* searchPath;
    int count;
    const char* const* vector;
  } cases[] = {
      // Left by this image, and no re-execution since: an in-place restart.
      {formatReexecMarker({self(), 4, kDigest, "17", "/jdk/lib/libjli.so", "/usr/local/lib"}),
       "/usr/local/lib", 4, kVector},
      // An application's own directory in front, and its own vector.
      {formatReexecMarker({self(), 4, kDigest, "17", "/jdk/lib/libjli.so", "/usr/local/lib"}),
       "/opt/plugin/lib:/usr/local/lib", 2, restarted},
      {formatReexecMarker({self() + 1, 4, kDigest, "17", "/jdk/lib/libjli.so", "/usr/lib"}),
       "/jdk/lib/server:/usr/lib", 4, kVector},
      {"not a marker", "/usr/local/lib", 4, kVector},
      {"", "/usr/local/lib", 4, kVector},
  };
  for (const auto& c : cases) {
    setenv("LD_LIBRARY_PATH", c.searchPath, 1);
    setenv(kReexecMarkerVariable, c.marker.c_str(), 1);
    EXPECT_EQ(takeReexecMarker(c.count, c.vector), std::nullopt) << c.marker;
    EXPECT_EQ(std::getenv(kReexecMarkerVariable), nullptr) << c.marker;
  }
}

}  // namespace
}  // namespace zun
