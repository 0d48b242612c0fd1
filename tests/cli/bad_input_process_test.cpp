// The built zun-client-cli against peers that answer with garbage and against
// arguments that are not UTF-8: it reports a communication failure or sends a
// well-formed request, and never crashes or hangs.
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/bytes.h"
#include "support/run_process.h"
#include "support/temp_dir.h"
#include "support/terminal.h"
#include "support/test_peer.h"

namespace zun::cli {
namespace {

using test_support::bytes;
using test_support::hex;
using test_support::PeerScript;
using zun::test::ProcessResult;
using zun::test::TempDir;
using test_support::TestPeer;

constexpr std::size_t kReplyBuffer = 65536;

std::string communicationFailure(int messageErrorCase) {
  return "ZUN Client CLI communication failure: The operation couldn't be completed. "
         "(MessageError error " +
         std::to_string(messageErrorCase) + ".) (HINT: is the ZUN Client running?)\n";
}

// `prefix`, then random bytes from a fixed seed up to `size` bytes.
std::string garbage(std::string prefix, std::size_t size) {
  std::mt19937 generator(20240517);
  while (prefix.size() < size) prefix += static_cast<char>(generator() & 0xFF);
  return prefix;
}

class BadInputProcess : public ::testing::Test {
 protected:
  ProcessResult runClient(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv{ZUN_CLIENT_CLI_PATH};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return zun::test::runProcess(
        argv[0], argv,
        {.replaceEnvironment = std::vector<std::string>{"HOME=" + home_.path(),
                                                        test_support::pathEntry()}});
  }

  TempDir home_;
  const std::string socketPath_ = test_support::clientSocketPath(home_.path());
};

TEST_F(BadInputProcess, GarbageRepliesAreCommunicationFailures) {
  struct Case {
    const char* what;
    std::string reply;
    std::vector<int> messageErrorCases;  // which the client may report
  } cases[] = {
      // With this seed: a count of 10, and ten bytes that do not decode.
      {"random bytes", garbage("", kReplyBuffer), {0, 1}},
      {"the largest ten-byte count, then random bytes",
       garbage(bytes("FF FF FF FF FF FF FF FF FF 01"), kReplyBuffer), {0}},
      {"a count of 2^31, then random bytes", garbage(bytes("80 80 80 80 08"), kReplyBuffer), {0}},
      // The frame fits the buffer exactly; what its count announces does not
      // decode.
      {"a count that fits, then random bytes", garbage(bytes("FD FF 03"), kReplyBuffer), {0, 1}},
      {"more than a buffer of random bytes", garbage("", 4 * kReplyBuffer), {0, 1}},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(socketPath_);
    TestPeer peer(socketPath_, PeerScript{{c.reply}});
    const ProcessResult result = runClient({"legacy-status"});
    ASSERT_EQ(result.signal, 0) << c.what << ": ended by signal " << result.signal;
    EXPECT_EQ(result.status, 1) << c.what;
    EXPECT_EQ(result.out, "") << c.what;
    bool known = false;
    for (int errorCase : c.messageErrorCases) {
      known = known || result.err == communicationFailure(errorCase);
    }
    EXPECT_TRUE(known) << c.what << ": " << result.err;
  }
}

// The fuzzer's first find: a login id that is not UTF-8 went on the wire as
// it stood, in a string field that every decoder must refuse.
TEST_F(BadInputProcess, ArgumentsThatAreNotUtf8MakeAWellFormedRequest) {
  TestPeer peer(socketPath_, PeerScript{{bytes("00")}});
  const ProcessResult result = runClient({"legacy-get-identity", "--login-id", "alice\xFF"});
  EXPECT_EQ(hex(peer.received()), hex(bytes("0D 08 01 82 01 08") + "alice" + bytes("EF BF BD")));
  EXPECT_EQ(result.status, 0);

  const ProcessResult unsupported = runClient({"legacy-status\xC3"});
  EXPECT_TRUE(unsupported.err.starts_with(
      "Error: Unsupported command: legacy-status\xEF\xBF\xBD\n"))
      << unsupported.err;
  EXPECT_EQ(unsupported.status, 64);
}

}  // namespace
}  // namespace zun::cli
