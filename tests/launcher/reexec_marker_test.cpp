// The re-execution marker: its text, the rule that takes it, and its life in
// this process's environment.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <ostream>
#include <string>

#include "reexec_marker.h"

namespace zun {
namespace {

const ReexecMarker kMarker{4242, "11.0.2 beta", "/jdk/lib/libjli.so", "/other/lib/server"};

TEST(ReexecMarkerTest, FormatsEveryField) {
  EXPECT_EQ(formatReexecMarker(kMarker),
            "4242:11:11.0.2 beta:18:/jdk/lib/libjli.so:/other/lib/server");
  EXPECT_EQ(parseReexecMarker(formatReexecMarker(kMarker)), kMarker);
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
        ParseCase{"WellFormed", "7:5:1.7.0:4:/lib:/a:/b", ReexecMarker{7, "1.7.0", "/lib", "/a:/b"}},
        ParseCase{"ColonsInEveryField", "7:5:1:2:3:5:/l:ib::/a:",
                  ReexecMarker{7, "1:2:3", "/l:ib", ":/a:"}},
        ParseCase{"EmptyVersion", "7:0::4:/lib:/a", ReexecMarker{7, "", "/lib", "/a"}},
        ParseCase{"LeadingZeros", "007:05:1.7.0:04:/lib:/a", ReexecMarker{7, "1.7.0", "/lib", "/a"}},
        ParseCase{"Empty", "", std::nullopt},
        ParseCase{"PidAlone", "7", std::nullopt},
        ParseCase{"PidOutOfRange", "99999999999999999999999:5:1.7.0:4:/lib:/a", std::nullopt},
        ParseCase{"SignedPid", "+7:5:1.7.0:4:/lib:/a", std::nullopt},
        ParseCase{"NegativePid", "-7:5:1.7.0:4:/lib:/a", std::nullopt},
        ParseCase{"BlankBeforePid", " 7:5:1.7.0:4:/lib:/a", std::nullopt},
        ParseCase{"NoPid", ":5:1.7.0:4:/lib:/a", std::nullopt},
        ParseCase{"NoLength", "7::1.7.0:4:/lib:/a", std::nullopt},
        ParseCase{"LengthNotANumber", "7:five:1.7.0:4:/lib:/a", std::nullopt},
        ParseCase{"SignedLength", "7:+5:1.7.0:4:/lib:/a", std::nullopt},
        ParseCase{"LengthTooLong", "7:50:1.7.0:4:/lib:/a", std::nullopt},
        ParseCase{"LengthTooShort", "7:3:1.7.0:4:/lib:/a", std::nullopt},
        ParseCase{"LengthOutOfRange", "7:99999999999999999999999:1.7.0:4:/lib:/a", std::nullopt},
        ParseCase{"NoLibraryPath", "7:5:1.7.0:0::/a", std::nullopt},
        ParseCase{"NoSearchPath", "7:5:1.7.0:4:/lib:", std::nullopt},
        ParseCase{"NoSeparatorBeforeTheSearchPath", "7:5:1.7.0:4:/lib", std::nullopt},
        ParseCase{"EarlierFormat", "7:5:1.7.0:/jdk/lib/libjli.so", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

struct RuleCase {
  const char* name;
  std::uint64_t pid;
  bool secure;
  std::optional<std::string> searchPath;  // LD_LIBRARY_PATH of the image
  bool taken;
};

void PrintTo(const RuleCase& c, std::ostream* out) { *out << c.name; }

class ReexecMarkerRuleTest : public ::testing::TestWithParam<RuleCase> {};

TEST_P(ReexecMarkerRuleTest, TakesOnlyAReexecutionOfTheSameImage) {
  const RuleCase& c = GetParam();
  ReexecImage image{c.pid, c.secure, std::nullopt};
  if (c.searchPath) image.librarySearchPath = *c.searchPath;
  EXPECT_EQ(markerTellsOfReexecution(kMarker, image), c.taken);
}

// The library's own directories in front of the recorded value, as the
// runtime's library puts them there before it re-executes.
constexpr const char* kPutInFront = "/jdk/lib/server:/jdk/lib:/other/lib/server";

INSTANTIATE_TEST_SUITE_P(
    Images, ReexecMarkerRuleTest,
    ::testing::Values(
        RuleCase{"ReexecutedByTheLibrary", 4242, false, kPutInFront, true},
        RuleCase{"OneDirectoryInFront", 4242, false, "/jdk/lib/server:/other/lib/server", true},
        RuleCase{"EmptyEntryInFront", 4242, false, ":/other/lib/server", true},
        RuleCase{"AnotherPid", 4243, false, kPutInFront, false},
        RuleCase{"ElevatedPrivileges", 4242, true, kPutInFront, false},
        // An in-place restart, or pid 1 of another pid namespace: the value
        // is as it was recorded.
        RuleCase{"SearchPathUnchanged", 4242, false, "/other/lib/server", false},
        RuleCase{"SearchPathUnset", 4242, false, std::nullopt, false},
        RuleCase{"SearchPathEmpty", 4242, false, "", false},
        RuleCase{"SearchPathChangedElsewhere", 4242, false, "/jdk/lib/server:/usr/lib", false},
        RuleCase{"RecordedValueAfterTheEnd", 4242, false, "/other/lib/server:/jdk/lib", false},
        RuleCase{"NoSeparatorInFront", 4242, false, "/x/other/lib/server", false}),
    [](const auto& info) { return std::string(info.param.name); });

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
    leaveReexecMarker("/jdk/lib/libjli.so", "17");
    EXPECT_EQ(std::getenv(kReexecMarkerVariable), nullptr);
  }

  setenv("LD_LIBRARY_PATH", "/other/lib/server", 1);
  leaveReexecMarker("/jdk/lib/libjli.so", "17");
  ASSERT_NE(std::getenv(kReexecMarkerVariable), nullptr);
  EXPECT_EQ(parseReexecMarker(std::getenv(kReexecMarkerVariable)),
            (ReexecMarker{self(), "17", "/jdk/lib/libjli.so", "/other/lib/server"}));
}

TEST_F(ReexecMarkerEnvironmentTest, IsTakenAfterTheLibraryPutItsDirectoriesInFront) {
  setenv("LD_LIBRARY_PATH", "/other/lib/server", 1);
  leaveReexecMarker("/jdk/lib/libjli.so", "17");
  setenv("LD_LIBRARY_PATH", "/jdk/lib/server:/jdk/lib:/other/lib/server", 1);

  EXPECT_EQ(takeReexecMarker(),
            (ReexecMarker{self(), "17", "/jdk/lib/libjli.so", "/other/lib/server"}));
  EXPECT_EQ(std::getenv(kReexecMarkerVariable), nullptr);
}

TEST_F(ReexecMarkerEnvironmentTest, AMarkerNotTakenIsRemovedToo) {
  setenv("LD_LIBRARY_PATH", "/usr/local/lib", 1);
  const std::string markers[] = {
      // Left by this image, and no re-execution since: an in-place restart.
      formatReexecMarker({self(), "17", "/jdk/lib/libjli.so", "/usr/local/lib"}),
      formatReexecMarker({self() + 1, "17", "/jdk/lib/libjli.so", "/usr/lib"}),
      "not a marker",
      "",
  };
  for (const std::string& marker : markers) {
    setenv(kReexecMarkerVariable, marker.c_str(), 1);
    EXPECT_EQ(takeReexecMarker(), std::nullopt) << marker;
    EXPECT_EQ(std::getenv(kReexecMarkerVariable), nullptr) << marker;
  }
}

}  // namespace
}  // namespace zun
