// The command's validation, the request each command stands for, where the
// socket is, and the run step's decisions for replies and failures.
#include "command.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include <pwd.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "framing.h"
#include "support/bytes.h"
#include "support/temp_dir.h"
#include "support/test_peer.h"

namespace zun::cli {
namespace {

using test_support::bytes;
using test_support::hex;

zunClientCLI commandLine(std::string command, std::optional<std::string> loginId = std::nullopt,
                         bool authenticate = false) {
  return zunClientCLI{std::move(command), std::move(loginId), authenticate};
}

TEST(CommandKind, PositionIsTheRequestType) {
  for (std::size_t index = 0; index < kCommandStrings.size(); ++index) {
    const auto kind = commandKindNamed(kCommandStrings[index]);
    ASSERT_TRUE(kind.has_value()) << kCommandStrings[index];
    EXPECT_EQ(static_cast<std::size_t>(requestType(*kind)), index);
    EXPECT_TRUE(isNamedRequestType(requestType(*kind)));
  }
  EXPECT_EQ(requestType(CommandKind::legacySetActiveIdentity), legacySetActiveIdentity);
}

// Each case pairs a command line with the failure message validate must return, or nullopt for
// success. Matching is exact and case-sensitive, and a trailing space makes the command unknown. A
// login id that is present but empty counts as set. An absent login id fails only for get-identity
// and set-active-identity. Other commands accept and ignore it.
TEST(Validate, ChecksCommandAndLoginId) {
  struct Case {
    zunClientCLI command;
    std::optional<std::string> failure;
  } cases[] = {
      {commandLine("legacy-status"), std::nullopt},
      {commandLine("legacy-status", "ignored", true), std::nullopt},
      {commandLine("legacy-get-identities"), std::nullopt},
      {commandLine("legacy-get-active-identity"), std::nullopt},
      {commandLine("legacy-invalidate-session", "x"), std::nullopt},
      {commandLine("legacy-get-identity", "alice"), std::nullopt},
      {commandLine("legacy-get-identity", ""), std::nullopt},
      {commandLine("legacy-set-active-identity", "bob"), std::nullopt},
      {commandLine("legacy-get-identity"), "Command get-identity requires login id to be set"},
      {commandLine("legacy-get-identity", std::nullopt, true),
       "Command get-identity requires login id to be set"},
      {commandLine("legacy-set-active-identity"),
       "Command set-active-identity requires login id to be set"},
      {commandLine("Legacy-Status"), "Unsupported command: Legacy-Status"},
      {commandLine("legacy-status "), "Unsupported command: legacy-status "},
      {commandLine("legacy"), "Unsupported command: legacy"},
      {commandLine(""), "Unsupported command: "},
      // The command is checked before the login id.
      {commandLine("get-identity"), "Unsupported command: get-identity"},
  };
  for (const Case& c : cases) {
    // validate returns an optional failure, and only its message is compared, so nullopt on both
    // sides means the command passed.
    const auto failure = c.command.validate();
    EXPECT_EQ(failure ? std::optional(failure->message) : std::nullopt, c.failure)
        << "command '" << c.command.command << "'";
  }
}

// Only get-identity and set-active-identity put the login id into the frame, and only
// set-active-identity writes authenticate, where false still appears as 88 01 00. Example: the
// count 0A is 10 bytes, made of 2 for the type, 3 for the field tag and length, and 5 for "alice".
TEST(MakeRequest, SendsOnlyWhatTheCommandUses) {
  struct Case {
    zunClientCLI command;
    std::string frame;
  } cases[] = {
      {commandLine("legacy-status"), bytes("00")},
      {commandLine("legacy-status", "alice", true), bytes("00")},
      {commandLine("legacy-get-identity", "alice"), bytes("0A 08 01 82 01 05") + "alice"},
      {commandLine("legacy-get-identity", "alice", true), bytes("0A 08 01 82 01 05") + "alice"},
      {commandLine("legacy-get-identity", ""), bytes("05 08 01 82 01 00")},
      {commandLine("legacy-get-identities", "alice", true), bytes("02 08 02")},
      {commandLine("legacy-get-active-identity"), bytes("02 08 03")},
      {commandLine("legacy-set-active-identity", "bob"),
       bytes("0B 08 04 82 01 03") + "bob" + bytes("88 01 00")},
      {commandLine("legacy-set-active-identity", "bob", true),
       bytes("0B 08 04 82 01 03") + "bob" + bytes("88 01 01")},
      {commandLine("legacy-invalidate-session", "x", true), bytes("02 08 05")},
  };
  for (const Case& c : cases) {
    // The ASSERT stops the test when framing fails, before value() is read from a failed result.
    const auto frame = writeDelimited(c.command.makeRequest());
    ASSERT_TRUE(frame.hasValue());
    EXPECT_EQ(hex(frame.value()), hex(c.frame)) << c.command.command;
  }
}

// Restores HOME when the test ends.
class HomeVariable : public ::testing::Test {
 protected:
  // HOME is saved only when it is set, so TearDown can tell an unset HOME from one set to the
  // empty string.
  void SetUp() override {
    if (const char* home = std::getenv("HOME")) saved_ = home;
  }
  // Writes back the saved value, or removes HOME if it was unset at SetUp, so later tests see the
  // environment as it was.
  void TearDown() override {
    if (saved_) {
      ::setenv("HOME", saved_->c_str(), 1);
    } else {
      ::unsetenv("HOME");
    }
  }

  // The expected fallback is the current user's password-entry home with trailing slashes removed,
  // or empty when there is no entry.
  static std::string passwordDatabaseHome() {
    const passwd* entry = ::getpwuid(::getuid());
    std::string home = entry ? entry->pw_dir : "";
    while (!home.empty() && home.back() == '/') home.pop_back();
    return home;
  }

 private:
  // nullopt means HOME was unset when the test began.
  std::optional<std::string> saved_;
};

// Trailing slashes are stripped, so "/some/where//" becomes "/some/where" and "/" becomes empty.
// The socket path is then built directly from the root.
TEST_F(HomeVariable, AbsoluteHomeWinsWithoutTrailingSlashes) {
  ::setenv("HOME", "/some/where//", 1);
  EXPECT_EQ(homeDirectory(), "/some/where");
  ::setenv("HOME", "/", 1);
  EXPECT_EQ(homeDirectory(), "");
  EXPECT_EQ(socketPath(homeDirectory()), "/.ZUN/Client/zun-client-cli.sock");
}

// HOME is used only when it is absolute. Relative, empty and unset values all give the
// password-database directory.
TEST_F(HomeVariable, RelativeOrMissingHomeFallsBackToThePasswordDatabase) {
  ::setenv("HOME", "relative/home", 1);
  EXPECT_EQ(homeDirectory(), passwordDatabaseHome());
  ::setenv("HOME", "", 1);
  EXPECT_EQ(homeDirectory(), passwordDatabaseHome());
  ::unsetenv("HOME");
  EXPECT_EQ(homeDirectory(), passwordDatabaseHome());
}

TEST(SocketPath, FollowsTheHomeDirectory) {
  EXPECT_EQ(socketPath("/home/ada"), "/home/ada/.ZUN/Client/zun-client-cli.sock");
}

// The parent sees the low 8 bits of the status; a failure must never show
// there as 0.
TEST(ExitStatusOfResult, LowEightBitsButNeverZeroForAFailure) {
  // Worked cases: 256 has a low byte of 0, so it becomes 1 instead of success. -1 is all ones in
  // two's complement, giving 255. -257 ends in byte FF, giving 255. INT32_MIN's low byte is 0,
  // giving 1.
  struct Case {
    std::int32_t result;
    int status;
  } cases[] = {
      {0, 0},    {1, 1},      {3, 3},      {255, 255},       {256, 1},        {257, 1},
      {511, 255}, {512, 1},   {-1, 255},   {-255, 1},        {-256, 1},       {-257, 255},
      {INT32_MAX, 255},       {INT32_MIN, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(exitStatusOfResult(c.result), c.status) << c.result;
  }
}

// Counts the entries of /proc/self/fd. Both counts in the test are taken the same way, so only
// their difference matters.
int openDescriptorCount() {
  int count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    ++count;
  }
  return count;
}

// performRun leaves no descriptor behind on any road, so it can run many
// times in one process.
TEST(PerformRun, ClosesTheSocketOnEveryRoad) {
  zun::test::TempDir directory;
  const std::string path = test_support::clientSocketPath(directory.path());
  // Taken before any peer exists, so a descriptor left open by performRun or a peer shows up in
  // the final comparison.
  const int before = openDescriptorCount();
  {
    // The peer's single reply carries the payload "ok". performRun prints it with a newline,
    // writes nothing to standard error and returns 0.
    test_support::TestPeer peer(path, {{test_support::frame(bytes("1A 02") + "ok")}});
    const RunOutcome outcome = performRun(commandLine("legacy-status"), path);
    EXPECT_EQ(outcome.standardOutput, "ok\n");
    EXPECT_EQ(outcome.standardErrorLine, std::nullopt);
    EXPECT_EQ(outcome.status, 0);
  }
  // The socket file is removed between rounds so each round starts with the path free.
  std::filesystem::remove(path);
  {
    // The peer has no replies, so opening the socket succeeds and the failure is reported as a
    // communication failure with SocketError 1 and status 1.
    test_support::TestPeer peer(path, {});
    const RunOutcome outcome = performRun(commandLine("legacy-status"), path);
    EXPECT_EQ(outcome.standardErrorLine,
              "ZUN Client CLI communication failure: The operation couldn't be completed. "
              "(SocketError error 1.) (HINT: is the ZUN Client running?)");
    EXPECT_EQ(outcome.status, 1);
  }
  std::filesystem::remove(path);
  // With no peer and no socket file, the open itself fails with SocketError 0. The final count
  // then shows that none of the three rounds left a descriptor behind.
  const RunOutcome outcome = performRun(commandLine("legacy-status"), path);
  EXPECT_EQ(outcome.standardErrorLine,
            "ZUN Client CLI failed to open socket: The operation couldn't be completed. "
            "(SocketError error 0.) (HINT: is the ZUN Client running?)");
  EXPECT_EQ(openDescriptorCount(), before);
}

}  // namespace
}  // namespace zun::cli
