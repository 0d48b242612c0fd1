// The transport against real sockets: path limits, connect failures, and the
// exchange of one request write and the reads that take the whole reply.
#include "unix_socket.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include <pthread.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/bytes.h"
#include "support/temp_dir.h"
#include "support/test_peer.h"

namespace zun::cli {
namespace {

using test_support::bytes;
using test_support::hex;
using test_support::PeerScript;
using zun::test::TempDir;
using test_support::TestPeer;

int openDescriptorCount() {
  int count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    ++count;
  }
  return count;
}

// A socket path of exactly `length` bytes inside `directory`.
std::string pathOfLength(const TempDir& directory, std::size_t length) {
  std::string path = directory.path() + "/";
  // Fill with nested directories of 50 characters, then the file name.
  while (length - path.size() > 60) {
    path += std::string(50, 'd');
    std::filesystem::create_directory(path);
    path += "/";
  }
  path += std::string(length - path.size(), 's');
  return path;
}

std::int64_t posixCode(const SocketError& error) {
  const auto* posix = std::get_if<PosixError>(&error);
  return posix ? posix->code : -1;
}

TEST(UnixSocket, AcceptsPathsThatFitSunPath) {
  TempDir directory;
  const std::string longest = pathOfLength(directory, 107);
  ASSERT_EQ(longest.size(), 107u);
  TestPeer peer(longest, {});

  auto socket = UnixSocket::open(longest);
  ASSERT_TRUE(socket.hasValue());
  EXPECT_GE(socket.value().fd, 0);
  ::close(socket.value().fd);
}

TEST(UnixSocket, RefusesALongerPathWithoutConnecting) {
  TempDir directory;
  const std::string tooLong = pathOfLength(directory, 108);
  // A path cut to what fits would reach this listener.
  TestPeer peerAtCutPath(tooLong.substr(0, 107), {});
  const int before = openDescriptorCount();

  auto socket = UnixSocket::open(tooLong);
  ASSERT_FALSE(socket.hasValue());
  ASSERT_TRUE(std::holds_alternative<OtherError>(socket.error()));
  EXPECT_EQ(describe(socket.error()), "The operation couldn't be completed. (SocketError error 1.)");
  EXPECT_EQ(openDescriptorCount(), before) << "the socket's descriptor was left open";
  EXPECT_FALSE(peerAtCutPath.connected());
}

TEST(UnixSocket, ConnectFailuresCarryErrno) {
  TempDir directory;
  const std::string missing = directory.path() + "/missing.sock";
  auto noFile = UnixSocket::open(missing);
  ASSERT_FALSE(noFile.hasValue());
  EXPECT_EQ(posixCode(noFile.error()), ENOENT);

  const std::string abandoned = directory.path() + "/abandoned.sock";
  test_support::makeAbandonedSocketFile(abandoned);
  auto refused = UnixSocket::open(abandoned);
  ASSERT_FALSE(refused.hasValue());
  EXPECT_EQ(posixCode(refused.error()), ECONNREFUSED);
  EXPECT_EQ(describe(refused.error()), "The operation couldn't be completed. (SocketError error 0.)");
}

struct Exchange {
  Expected<CLI_CLIResponse, SendError> response;
  std::string received;
};

Exchange exchange(const PeerScript& script, const CLI_CLIRequest& request = {}) {
  TempDir directory;
  const std::string path = test_support::clientSocketPath(directory.path());
  TestPeer peer(path, script);
  auto socket = UnixSocket::open(path);
  if (!socket) {
    ADD_FAILURE() << "cannot connect: " << describe(socket.error());
    return {SendError{socket.error()}, {}};
  }
  auto response = socket.value().send(request);
  ::close(socket.value().fd);
  return {std::move(response), peer.received()};
}

TEST(UnixSocket, SendWritesOneFrameAndReadsTheReply) {
  CLI_CLIRequest request;
  request.set_type(legacyGetIdentity);
  request.set_login_id("alice");
  const Exchange result = exchange({{bytes("05 08 01 12 01") + "x"}}, request);
  EXPECT_EQ(hex(result.received), hex(bytes("0A 08 01 82 01 05") + "alice"));
  ASSERT_TRUE(result.response.hasValue());
  EXPECT_EQ(result.response.value().result(), 1);
  EXPECT_EQ(result.response.value().error_message(), "x");
}

TEST(UnixSocket, LegacyStatusPutsOneZeroByteOnTheWire) {
  const Exchange result = exchange({{bytes("00")}});
  EXPECT_EQ(hex(result.received), "00");
  ASSERT_TRUE(result.response.hasValue());
  EXPECT_EQ(result.response.value().result(), 0);
  EXPECT_FALSE(result.response.value().has_payload());
  EXPECT_FALSE(result.response.value().has_error_message());
}

TEST(UnixSocket, PeerClosingWithoutAnswerIsNoDataReceived) {
  const Exchange result = exchange({});
  ASSERT_FALSE(result.response.hasValue());
  const auto* socketError = std::get_if<SocketError>(&result.response.error());
  ASSERT_NE(socketError, nullptr);
  const auto* other = std::get_if<OtherError>(socketError);
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(other->description, "No data received");
}

// A frame of a response whose payload is `size` bytes of "p"; varint counts,
// so any size works.
std::string replyWithPayload(std::size_t size) {
  CLI_CLIResponse response;
  response.set_payload(std::string(size, 'p'));
  return writeDelimited(response).value();
}

// `bytes` cut into pieces of `size` bytes, the last one shorter.
std::vector<std::string> piecesOf(const std::string& bytes, std::size_t size) {
  std::vector<std::string> pieces;
  for (std::size_t start = 0; start < bytes.size(); start += size) {
    pieces.push_back(bytes.substr(start, size));
  }
  return pieces;
}

// However the peer splits its reply, and however long it pauses between the
// pieces, the whole frame is read, up to the buffer's 65,536 bytes.
TEST(UnixSocket, ReplyInPiecesIsReadWhole) {
  // 65,536 bytes in all: a payload of 65,529 bytes (three-byte count) in a
  // message of 65,533 (three-byte count).
  const std::string filling = replyWithPayload(65529);
  ASSERT_EQ(filling.size(), 65536u);
  const std::string thirtyThousand = replyWithPayload(30000);
  struct Case {
    const char* what;
    std::vector<std::string> pieces;
    std::size_t payloadSize;
  } cases[] = {
      {"count, then message", {bytes("04"), bytes("1A 02") + "pp"}, 2},
      {"part of a two-byte count, then the rest",
       {thirtyThousand.substr(0, 1), thirtyThousand.substr(1)}, 30000},
      {"30,000 bytes: count, then message", {thirtyThousand.substr(0, 3), thirtyThousand.substr(3)},
       30000},
      {"byte by byte", piecesOf(replyWithPayload(20), 1), 20},
      {"a frame that fills the buffer, in pieces", piecesOf(filling, 20000), 65529},
  };
  for (const Case& c : cases) {
    PeerScript script{c.pieces};
    script.pauseBetweenChunks = std::chrono::milliseconds(c.pieces.size() > 10 ? 0 : 20);
    const Exchange result = exchange(script);
    ASSERT_TRUE(result.response.hasValue()) << c.what << ": " << describe(result.response.error());
    EXPECT_EQ(result.response.value().payload(), std::string(c.payloadSize, 'p')) << c.what;
    EXPECT_EQ(hex(result.received), "00") << c.what;
  }
}

// What a single read cannot take whole fails as truncated, as does a reply
// that ends early; bytes after the frame are never waited for.
TEST(UnixSocket, IncompleteRepliesAreTruncated) {
  const std::string tooLong = replyWithPayload(65530);  // 65,537 bytes
  ASSERT_EQ(tooLong.size(), 65537u);
  struct Case {
    const char* what;
    PeerScript script;
  } cases[] = {
      {"one byte longer than the buffer, in one write", {{tooLong}}},
      {"one byte longer than the buffer, in pieces", {piecesOf(tooLong, 20000)}},
      {"a count longer than the buffer, then nothing", {{bytes("80 80 08")}}},
      {"half the message, then hang up", {{bytes("08 1A 06") + "ppp"}, {}, true}},
      {"count, half the message, then hang up",
       {{bytes("08"), bytes("1A 06") + "ppp"}, std::chrono::milliseconds(20), true}},
  };
  for (const Case& c : cases) {
    const Exchange result = exchange(c.script);
    ASSERT_FALSE(result.response.hasValue()) << c.what;
    const auto* messageError = std::get_if<MessageError>(&result.response.error());
    ASSERT_NE(messageError, nullptr) << c.what << ": " << describe(result.response.error());
    EXPECT_EQ(*messageError, MessageError::truncated) << c.what;
  }
}

// A count with bits beyond 64 is judged as soon as its tenth byte arrives:
// neither wrapped round to a small count and taken as a whole reply, nor
// waited on for the bytes that small count would announce.
TEST(UnixSocket, CountBeyond64BitsIsMalformed) {
  const std::string wrapsToZero = bytes("80 80 80 80 80 80 80 80 80 02");
  const std::string wrapsToSeven = bytes("87 80 80 80 80 80 80 80 80 02");
  struct Case {
    const char* what;
    std::vector<std::string> pieces;
  } cases[] = {
      {"a count that would wrap to 0", {wrapsToZero}},
      {"a count that would wrap to 7, then 7 bytes in one write",
       {wrapsToSeven + bytes("1A 05") + "hello"}},
      {"a count that would wrap to 7, then 7 bytes in a later write",
       {wrapsToSeven, bytes("1A 05") + "hello"}},
  };
  for (const Case& c : cases) {
    PeerScript script{c.pieces};
    script.pauseBetweenChunks = std::chrono::milliseconds(20);
    const Exchange result = exchange(script);
    ASSERT_FALSE(result.response.hasValue()) << c.what;
    const auto* messageError = std::get_if<MessageError>(&result.response.error());
    ASSERT_NE(messageError, nullptr) << c.what << ": " << describe(result.response.error());
    EXPECT_EQ(*messageError, MessageError::malformed) << c.what;
  }
}

// A read after the first that fails is reported as the first read's failure
// would be: the peer hangs up leaving the request unread, which resets the
// connection.
TEST(UnixSocket, FailureOfALaterReadCarriesErrno) {
  PeerScript script{{bytes("04 1A 02")}};
  script.readRequest = false;
  script.hangUpAfterReply = true;
  const Exchange result = exchange(script);
  ASSERT_FALSE(result.response.hasValue());
  const auto* socketError = std::get_if<SocketError>(&result.response.error());
  ASSERT_NE(socketError, nullptr) << describe(result.response.error());
  EXPECT_EQ(posixCode(*socketError), ECONNRESET);
}

// The peer is gone before the request is written: the write fails with EPIPE,
// which must not end this process (SIGPIPE stays at its default here), and the
// read that follows decides the outcome.
TEST(UnixSocket, PeerGoneBeforeTheWriteRaisesNoSignal) {
  TempDir directory;
  const std::string path = test_support::clientSocketPath(directory.path());
  ASSERT_NE(std::signal(SIGPIPE, SIG_DFL), SIG_ERR);
  PeerScript script;
  script.closeAtOnce = true;
  TestPeer peer(path, script);
  auto socket = UnixSocket::open(path);
  ASSERT_TRUE(socket.hasValue());
  ASSERT_TRUE(peer.connected());  // accepted and closed

  const auto response = socket.value().send(CLI_CLIRequest());
  ::close(socket.value().fd);
  ASSERT_FALSE(response.hasValue());
  EXPECT_EQ(describe(response.error()), "The operation couldn't be completed. (SocketError error 1.)");

  sigset_t pending;
  sigpending(&pending);
  EXPECT_EQ(sigismember(&pending, SIGPIPE), 0) << "a SIGPIPE is left pending";
  sigset_t mask;
  pthread_sigmask(SIG_SETMASK, nullptr, &mask);
  EXPECT_EQ(sigismember(&mask, SIGPIPE), 0) << "SIGPIPE is left blocked";
}

}  // namespace
}  // namespace zun::cli
