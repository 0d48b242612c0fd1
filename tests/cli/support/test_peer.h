// A stand-in for the desktop application: listens on a socket path, serves one
// connection on a thread of its own, records every byte the client sends and
// answers with chosen bytes.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace zun::cli::test_support {

struct PeerScript {
  // Written one write each, in order, once the request frame is complete.
  // None: the peer closes without answering.
  std::vector<std::string> replyChunks;
  // When set: before each chunk after the first, wait until the client has
  // read every byte written so far (or has gone), then this long more, so
  // that each chunk reaches the client in a read of its own.
  std::optional<std::chrono::milliseconds> pauseBetweenChunks = std::nullopt;
  // Close the connection right after the last chunk instead of waiting for
  // the client to go.
  bool hangUpAfterReply = false;
  // Answer once the request has arrived, without reading it, so that hanging
  // up leaves it unread and the client's next read fails with ECONNRESET.
  bool readRequest = true;
  // Close the connection right after accepting it, before the client writes.
  bool closeAtOnce = false;
};

class TestPeer {
 public:
  // Binds and listens before returning, so a client started afterwards finds
  // the socket.
  TestPeer(std::string socketPath, PeerScript script);
  ~TestPeer();
  TestPeer(const TestPeer&) = delete;
  TestPeer& operator=(const TestPeer&) = delete;

  // Waits for the connection to end, then gives every byte the client sent.
  std::string received();
  // Stops the peer; true when a client had connected. Call it only after the
  // client has ended.
  bool connected();

 private:
  void serve();

  std::string socketPath_;
  PeerScript script_;
  int listener_ = -1;
  int stopPipe_[2] = {-1, -1};
  std::string received_;
  bool connected_ = false;
  std::thread thread_;
};

// "<home>/.ZUN/Client/zun-client-cli.sock", with its directories created: where
// a client whose HOME is `home` looks for the application.
std::string clientSocketPath(const std::string& home);

// Leaves a socket file at `path` that nobody listens on.
void makeAbandonedSocketFile(const std::string& path);

// A frame of `message`, which must be shorter than 128 bytes: the one-byte
// count, then the bytes.
std::string frame(const std::string& message);

}  // namespace zun::cli::test_support
