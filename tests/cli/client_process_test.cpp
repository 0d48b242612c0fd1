// The built zun-client-cli against a test peer on
// $HOME/.ZUN/Client/zun-client-cli.sock: the bytes each command puts on the
// wire, and what the program prints and exits with for every kind of reply
// and failure.
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <csignal>

#include <unistd.h>

#include <gtest/gtest.h>

#include "support/bytes.h"
#include "support/run_process.h"
#include "support/temp_dir.h"
#include "support/terminal.h"
#include "support/test_peer.h"

namespace zun::cli {
namespace {

using test_support::bytes;
using test_support::frame;
using test_support::hex;
using test_support::PeerScript;
using zun::test::ProcessResult;
using zun::test::TempDir;
using test_support::TestPeer;

// Expected text when the client cannot open the socket at all. It reports error 0, and both a
// missing socket file and a socket nobody listens on lead to it; only the too-long home directory
// gives error 1.
const std::string kOpenFailure =
    "ZUN Client CLI failed to open socket: The operation couldn't be completed. "
    "(SocketError error 0.) (HINT: is the ZUN Client running?)\n";

// Builds the text for failures after the connection is made. In the cases below, "SocketError" 1
// is a peer that closes without answering, "MessageError" 0 is a reply cut short, and
// "MessageError" 1 is a reply that is complete but cannot be read (invalid UTF-8, an eleven-byte
// count).
std::string communicationFailure(const std::string& errorType, int errorCase) {
  return "ZUN Client CLI communication failure: The operation couldn't be completed. (" +
         errorType + " error " + std::to_string(errorCase) +
         ".) (HINT: is the ZUN Client running?)\n";
}

// Runs the built client with an environment of only HOME and the entry test_support::pathEntry
// gives, so nothing else from the test runner's environment reaches it.
ProcessResult runClient(const std::string& home, std::vector<std::string> arguments) {
  // The list is taken by value, so putting the program path in front as argv[0] leaves the
  // caller's list as it was.
  arguments.insert(arguments.begin(), ZUN_CLIENT_CLI_PATH);
  return zun::test::runProcess(
      arguments[0], arguments,
      {.replaceEnvironment = std::vector<std::string>{"HOME=" + home, test_support::pathEntry()}});
}

// Each test gets a fresh temporary home directory.
class ClientProcess : public ::testing::Test {
 protected:
  TempDir home_;
  // Declared after home_, so home_ is already built when this path is taken from it.
  const std::string socketPath_ = test_support::clientSocketPath(home_.path());
};

// legacy-status, legacy-get-identities and legacy-invalidate-session send the same frame whatever
// options are given. The first byte of each frame counts the bytes after it: "0A" is 10, which is
// five bytes plus "alice". An empty login id is still sent, with a zero length.
TEST_F(ClientProcess, EachCommandSendsItsFrame) {
  struct Case {
    std::vector<std::string> arguments;
    std::string frame;
  } cases[] = {
      {{"legacy-status"}, bytes("00")},
      {{"legacy-status", "--login-id", "alice", "--authenticate"}, bytes("00")},
      {{"legacy-get-identity", "--login-id", "alice"}, bytes("0A 08 01 82 01 05") + "alice"},
      {{"legacy-get-identity", "--login-id=alice", "--authenticate"},
       bytes("0A 08 01 82 01 05") + "alice"},
      {{"legacy-get-identity", "--login-id", ""}, bytes("05 08 01 82 01 00")},
      {{"legacy-get-identities"}, bytes("02 08 02")},
      {{"legacy-get-identities", "--login-id", "x", "--authenticate"}, bytes("02 08 02")},
      {{"legacy-get-active-identity"}, bytes("02 08 03")},
      {{"legacy-set-active-identity", "--login-id", "bob"},
       bytes("0B 08 04 82 01 03") + "bob" + bytes("88 01 00")},
      {{"legacy-set-active-identity", "--authenticate", "--login-id", "bob"},
       bytes("0B 08 04 82 01 03") + "bob" + bytes("88 01 01")},
      {{"legacy-set-active-identity", "--login-id", ""}, bytes("08 08 04 82 01 00 88 01 00")},
      {{"legacy-invalidate-session"}, bytes("02 08 05")},
      {{"legacy-invalidate-session", "--login-id", "x"}, bytes("02 08 05")},
  };
  for (const Case& c : cases) {
    // Clears any socket file left at the path, since binding a Unix socket to a path that already
    // exists fails.
    std::filesystem::remove(socketPath_);
    // The peer answers "00", the reply with nothing present, so every command should end with
    // status 0 and print nothing.
    TestPeer peer(socketPath_, {{bytes("00")}});
    const ProcessResult result = runClient(home_.path(), c.arguments);
    // Compared as hex so that a mismatch shows readable bytes; the command name tells which case
    // failed.
    EXPECT_EQ(hex(peer.received()), hex(c.frame)) << c.arguments.front();
    EXPECT_EQ(result.status, 0) << c.arguments.front();
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
  }
}

// One scripted reply to legacy-status and everything the client should do with it: both output
// streams exactly, and the exit status.
struct ReplyCase {
  const char* what;
  PeerScript script;
  std::string standardOutput;
  std::string standardError;
  int exitStatus;
};

TEST_F(ClientProcess, RepliesAndCommunicationFailures) {
  // A stream socket may hand the reply over in pieces.
  PeerScript countThenMessage{{bytes("07"), bytes("1A 05") + "hello"}};
  countThenMessage.pauseBetweenChunks = std::chrono::milliseconds(20);
  PeerScript byteByByte;
  // Each chunk is a one-character string, so the framed reply arrives one byte per write.
  for (const char byte : frame(bytes("1A 05") + "hello")) byteByByte.replyChunks.emplace_back(1, byte);
  byteByByte.pauseBetweenChunks = std::chrono::milliseconds(0);
  // The count promises 7 bytes but only 4 arrive before the hang-up, which must show as
  // MessageError 0 and not as a partial payload.
  PeerScript halfThenHangUp{{bytes("07"), bytes("1A 05") + "he"}};
  halfThenHangUp.pauseBetweenChunks = std::chrono::milliseconds(20);
  halfThenHangUp.hangUpAfterReply = true;
  // The exit status is the result's low 8 bits (3 gives 3, -1 gives 255), except that a nonzero
  // result whose low 8 bits are 0 (256, 512, -256) gives 1. A payload is printed only when the
  // result is 0, and an error text only when it is not. Unknown fields and bytes after the reply
  // are ignored.
  const ReplyCase cases[] = {
      {"payload", {{frame(bytes("1A 05") + "hello")}}, "hello\n", "", 0},
      {"reply 00: nothing present", {{bytes("00")}}, "", "", 0},
      {"present empty payload", {{frame(bytes("1A 00"))}}, "\n", "", 0},
      {"result 0 with an error text and no payload", {{frame(bytes("12 04") + "oops")}}, "", "", 0},
      {"result 3 with a payload and no error text", {{frame(bytes("08 03 1A 02") + "hi")}}, "", "", 3},
      {"result -1 with an error text",
       {{frame(bytes("08 FF FF FF FF FF FF FF FF FF 01 12 04") + "boom")}},
       "",
       "ZUN Client CLI failed with error: boom\n",
       255},
      // A failure whose low 8 bits are 0 must not look like success.
      {"result 256 with an error text",
       {{frame(bytes("08 80 02 12 04") + "boom")}},
       "",
       "ZUN Client CLI failed with error: boom\n",
       1},
      {"result 512 with an error text",
       {{frame(bytes("08 80 04 12 04") + "boom")}},
       "",
       "ZUN Client CLI failed with error: boom\n",
       1},
      {"result -256 with an error text",
       {{frame(bytes("08 80 FE FF FF FF FF FF FF FF 01 12 04") + "boom")}},
       "",
       "ZUN Client CLI failed with error: boom\n",
       1},
      {"result 256, a payload and no error text", {{frame(bytes("08 80 02 1A 02") + "hi")}}, "", "",
       1},
      {"present empty error text", {{frame(bytes("08 02 12 00"))}}, "",
       "ZUN Client CLI failed with error: \n", 2},
      {"extra bytes after the reply", {{frame(bytes("1A 02") + "ok") + "trailing bytes"}}, "ok\n", "",
       0},
      {"unknown fields in the reply", {{frame(bytes("20 07 1A 02") + "ok" + bytes("82 01 01 78"))}},
       "ok\n", "", 0},
      {"peer closes without answering", {}, "", communicationFailure("SocketError", 1), 1},
      {"count and message in two writes", countThenMessage, "hello\n", "", 0},
      {"reply written byte by byte", byteByByte, "hello\n", "", 0},
      {"peer hangs up after half the message", halfThenHangUp, "",
       communicationFailure("MessageError", 0), 1},
      {"count announces more than arrives before the peer hangs up",
       {{bytes("10 1A 02") + "hi"}, std::nullopt, true}, "", communicationFailure("MessageError", 0),
       1},
      {"invalid UTF-8 in the payload", {{frame(bytes("1A 02 68 FF"))}}, "",
       communicationFailure("MessageError", 1), 1},
      {"invalid UTF-8 in the error text", {{frame(bytes("08 01 12 01 E2"))}}, "",
       communicationFailure("MessageError", 1), 1},
      {"an eleven-byte count", {{bytes("80 80 80 80 80 80 80 80 80 80 00")}}, "",
       communicationFailure("MessageError", 1), 1},
  };
  // Every case sends legacy-status, so the peer must receive exactly "00" whatever it answers.
  for (const ReplyCase& c : cases) {
    std::filesystem::remove(socketPath_);
    TestPeer peer(socketPath_, c.script);
    const ProcessResult result = runClient(home_.path(), {"legacy-status"});
    EXPECT_EQ(result.out, c.standardOutput) << c.what;
    EXPECT_EQ(result.err, c.standardError) << c.what;
    EXPECT_EQ(result.status, c.exitStatus) << c.what;
    EXPECT_EQ(hex(peer.received()), "00") << c.what;
  }
}

// A payload that does not reach standard output is a failure, not a success:
// a script must be able to tell that the answer was lost. A pipe without a
// reader fails the same way and never ends the client through SIGPIPE (it
// starts with default dispositions here).
TEST_F(ClientProcess, PayloadThatCannotBeWritten) {
  // Unlike the socket failures, this text carries no hint about the ZUN Client running, since the
  // reply did arrive.
  const std::string kOutputFailure =
      "ZUN Client CLI failed to write output: The operation couldn't be completed. "
      "(OutputError error 0.)\n";
  // Longer than stdio's buffer, so fwrite itself meets the failure: payload
  // 20000 bytes (varint A0 9C 01), message 20004 bytes (varint A4 9C 01).
  const std::string longReply = bytes("A4 9C 01 1A A0 9C 01") + std::string(20000, 'p');

  // One way of making standard output unwritable, and what the client must report and exit with.
  struct Case {
    const char* what;
    const char* standardOutput;  // "full": /dev/full; "pipe": a pipe whose reader is gone
    bool standardErrorOnItToo;
    PeerScript script;
    std::string standardError;
    int exitStatus;
  } cases[] = {
      {"payload to a full device", "full", false, {{frame(bytes("1A 05") + "hello")}},
       kOutputFailure, 1},
      {"present empty payload to a full device", "full", false, {{frame(bytes("1A 00"))}},
       kOutputFailure, 1},
      {"long payload to a full device", "full", false, {{longReply}}, kOutputFailure, 1},
      {"payload to a closed pipe", "pipe", false, {{frame(bytes("1A 05") + "hello")}},
       kOutputFailure, 1},
      {"long payload to a closed pipe", "pipe", false, {{longReply}}, kOutputFailure, 1},
      // The failure line is lost too, but the status still tells.
      {"payload, both streams on a closed pipe", "pipe", true, {{frame(bytes("1A 05") + "hello")}},
       "", 1},
      {"error reply, both streams on a closed pipe", "pipe", true,
       {{frame(bytes("08 03 12 04") + "boom")}}, "", 3},
      // Nothing to write: nothing can fail.
      {"no payload to a full device", "full", false, {{bytes("00")}}, "", 0},
      {"error reply with stdout on a full device", "full", false,
       {{frame(bytes("08 03 12 04") + "boom")}}, "ZUN Client CLI failed with error: boom\n", 3},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(socketPath_);
    TestPeer peer(socketPath_, c.script);
    // true asks for a descriptor on /dev/full, and false asks for a pipe whose reader is gone. A
    // negative value means it could not be made.
    const int output = test_support::unwritableOutput(std::string(c.standardOutput) == "full");
    ASSERT_GE(output, 0) << c.what;
    // The client's standard output goes to the unwritable descriptor, and standard error goes
    // there too when the case asks for it; -1 leaves standard error captured as usual.
    const ProcessResult result = test_support::runWithStandardOutput(
        {ZUN_CLIENT_CLI_PATH, "legacy-status"}, {"HOME=" + home_.path()}, output,
        c.standardErrorOnItToo ? output : -1);
    ::close(output);
    // A nonzero signal would mean the client was ended, for example by SIGPIPE, instead of exiting
    // with a status.
    EXPECT_EQ(result.signal, 0) << c.what;
    EXPECT_EQ(result.err, c.standardError) << c.what;
    EXPECT_EQ(result.status, c.exitStatus) << c.what;
    EXPECT_EQ(hex(peer.received()), "00") << c.what;
  }
}

// No peer is started, so nothing exists at the socket path.
TEST_F(ClientProcess, NoSocketFile) {
  const ProcessResult result = runClient(home_.path(), {"legacy-status"});
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, kOpenFailure);
  EXPECT_EQ(result.status, 1);
}

TEST_F(ClientProcess, SocketNobodyListensOn) {
  // A socket file is left at the path with nobody listening, so connecting fails. It gives the
  // same open failure as a missing file.
  test_support::makeAbandonedSocketFile(socketPath_);
  const ProcessResult result = runClient(home_.path(), {"legacy-get-identities"});
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, kOpenFailure);
  EXPECT_EQ(result.status, 1);
}

// The socket path is the home directory plus 32 bytes; sun_path holds 107.
TEST_F(ClientProcess, HomeDirectoryLengthLimit) {
  // Pads the temporary home with 'h' up to exactly 75 bytes. This assumes the temporary
  // directory's path is shorter than that.
  std::string home = home_.path() + "/";
  home += std::string(75 - home.size(), 'h');
  ASSERT_EQ(home.size(), 75u);
  // The directories must exist for the peer to bind its socket inside them.
  std::filesystem::create_directories(home + "/.ZUN/Client");
  {
    // The peer lives only in this block, so it is gone before the longer home is tried.
    TestPeer peer(home + "/.ZUN/Client/zun-client-cli.sock", {{frame(bytes("1A 02") + "ok")}});
    const ProcessResult result = runClient(home, {"legacy-status"});
    EXPECT_EQ(result.out, "ok\n");
    EXPECT_EQ(result.status, 0);
  }

  // One byte more makes the path 76 + 32 = 108 bytes, which sun_path cannot hold. The directories
  // exist, so length is the only difference, and the open failure carries error 1 instead of 0.
  const std::string longer = home + "x";
  std::filesystem::create_directories(longer + "/.ZUN/Client");
  const ProcessResult result = runClient(longer, {"legacy-status"});
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err,
            "ZUN Client CLI failed to open socket: The operation couldn't be completed. "
            "(SocketError error 1.) (HINT: is the ZUN Client running?)\n");
  EXPECT_EQ(result.status, 1);
}

// Whether the peer is gone before or after the request is written, the client
// reports a communication failure; it is never ended by SIGPIPE (the runner
// starts it with default dispositions).
TEST_F(ClientProcess, PeerThatHangsUpAtOnce) {
  // Whether the peer is gone before or after the write depends on timing, so the run is repeated
  // to meet both orders.
  for (int attempt = 0; attempt < 10; ++attempt) {
    std::filesystem::remove(socketPath_);
    PeerScript script;
    script.closeAtOnce = true;
    TestPeer peer(socketPath_, script);
    const ProcessResult result = runClient(home_.path(), {"legacy-status"});
    // ASSERT stops the loop at the first run that ends by a signal.
    ASSERT_EQ(result.signal, 0) << "ended by signal " << result.signal;
    EXPECT_EQ(result.status, 1);
    // Either error case is accepted, because which one the client meets depends on that timing.
    EXPECT_TRUE(result.err == communicationFailure("SocketError", 0) ||
                result.err == communicationFailure("SocketError", 1))
        << result.err;
  }
}

// Each case is misspelled or incomplete. The expected output is the error line plus two usage
// lines on standard error, with status 64.
TEST_F(ClientProcess, UsageErrorsMakeNoConnection) {
  struct Case {
    std::vector<std::string> arguments;
    std::string message;
  } cases[] = {
      {{"Legacy-Status"}, "Unsupported command: Legacy-Status"},
      {{"legacy-status "}, "Unsupported command: legacy-status "},
      {{"legacy-get-identity", "--authenticate"}, "Command get-identity requires login id to be set"},
      {{"legacy-set-active-identity"}, "Command set-active-identity requires login id to be set"},
      {{"legacy-status", "--authenticat"}, "Unknown option '--authenticat'. Did you mean '--authenticate'?"},
      {{"legacy-status", "--login-\u00EF\u00F0"},
       "Unknown option '--login-\u00EF\u00F0'. Did you mean '--login-id'?"},
      {{"legacy-status", "a", "b"}, "2 unexpected arguments: 'a', 'b'"},
      {{"legacy-status", "--version"}, "Unknown option '--version'"},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(socketPath_);
    // A live peer is there so that any connection attempt would be seen.
    TestPeer peer(socketPath_, {{bytes("00")}});
    const ProcessResult result = runClient(home_.path(), c.arguments);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err,
              "Error: " + c.message +
                  "\nUsage: zun-client-cli <command> [--login-id <login-id>] [--authenticate]\n"
                  "  See 'zun-client-cli --help' for more information.\n");
    EXPECT_EQ(result.status, 64);
    // The command line is checked before any connection is made, so a bad one never reaches the
    // socket.
    EXPECT_FALSE(peer.connected()) << c.message;
  }
}

TEST_F(ClientProcess, CompletionScriptInsteadOfTheCommand) {
  // The peer shows that asking for a script skips the command, even though "legacy-status" is
  // given and is valid.
  TestPeer peer(socketPath_, {{bytes("00")}});
  const ProcessResult result = runClient(
      home_.path(), {"legacy-status", "--generate-completion-script", "zsh"});
  EXPECT_TRUE(result.out.starts_with("#compdef zun-client-cli\n"));
  EXPECT_TRUE(result.out.ends_with("\n_zun-client-cli\n\n"));
  EXPECT_EQ(result.status, 0);
  EXPECT_FALSE(peer.connected());

  // With no shell named, the client picks one from SHELL. runClient cannot set SHELL, so the
  // environment is built here.
  const ProcessResult fromShell = zun::test::runProcess(
      ZUN_CLIENT_CLI_PATH, {ZUN_CLIENT_CLI_PATH, "--generate-completion-script"},
      {.replaceEnvironment =
           std::vector<std::string>{"HOME=" + home_.path(), "SHELL=/usr/local/bin/fish"}});
  EXPECT_TRUE(fromShell.out.starts_with("function __fish_zun-client-cli_using_command"));

  // No SHELL at all: the shell cannot be detected, so this is a usage error with status 64 and
  // nothing on standard output.
  const ProcessResult noShell = zun::test::runProcess(
      ZUN_CLIENT_CLI_PATH, {ZUN_CLIENT_CLI_PATH, "--generate-completion-script"},
      {.replaceEnvironment = std::vector<std::string>{"HOME=" + home_.path()}});
  EXPECT_EQ(noShell.out, "");
  EXPECT_EQ(noShell.err,
            "Error: Can't autodetect a supported shell.\n"
            "Please use --generate-completion-script=<shell> with one of:\n"
            "    zsh bash fish\n"
            "Usage: zun-client-cli <command> [--login-id <login-id>] [--authenticate]\n"
            "  See 'zun-client-cli --help' for more information.\n");
  EXPECT_EQ(noShell.status, 64);
}

}  // namespace
}  // namespace zun::cli
