#include "test_peer.h"

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include <fcntl.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace zun::cli::test_support {
namespace {

constexpr int kTimeLimitMs = 15000;

sockaddr_un addressOf(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) throw std::runtime_error("socket path too long");
  std::memcpy(address.sun_path, path.data(), path.size());
  return address;
}

// Waits until `fd` is readable; false on time-out or when `stop` fires first.
bool waitReadable(int fd, int stop) {
  pollfd fds[2] = {{fd, POLLIN, 0}, {stop, POLLIN, 0}};
  while (true) {
    const int ready = ::poll(fds, stop >= 0 ? 2 : 1, kTimeLimitMs);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    return fds[0].revents != 0;
  }
}

// True once `bytes` holds a whole frame: a varint count and that many bytes.
bool holdsFrame(const std::string& bytes) {
  std::uint64_t count = 0;
  for (std::size_t index = 0; index < bytes.size() && index < 10; ++index) {
    const auto byte = static_cast<unsigned char>(bytes[index]);
    count |= static_cast<std::uint64_t>(byte & 0x7F) << (7 * index);
    if ((byte & 0x80) == 0) return bytes.size() - index - 1 >= count;
  }
  return false;
}

// Waits until the client has read every byte sent on `connection`, or has
// closed its end (which drops what it left unread); gives up after the time
// limit. A Unix stream socket counts its sent bytes as queued until the
// reader takes them.
void waitUntilTaken(int connection) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kTimeLimitMs);
  int queued = 0;
  while (::ioctl(connection, SIOCOUTQ, &queued) == 0 && queued > 0 &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace

TestPeer::TestPeer(std::string socketPath, PeerScript script)
    : socketPath_(std::move(socketPath)), script_(std::move(script)) {
  listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_un address = addressOf(socketPath_);
  if (listener_ < 0 ||
      ::bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener_, 4) != 0 || ::pipe2(stopPipe_, O_CLOEXEC) != 0) {
    throw std::runtime_error("test peer cannot listen on " + socketPath_);
  }
  thread_ = std::thread([this] { serve(); });
}

TestPeer::~TestPeer() {
  if (thread_.joinable()) {
    (void)!::write(stopPipe_[1], "x", 1);
    thread_.join();
  }
  ::close(listener_);
  ::close(stopPipe_[0]);
  ::close(stopPipe_[1]);
}

std::string TestPeer::received() {
  if (thread_.joinable()) thread_.join();
  return received_;
}

bool TestPeer::connected() {
  if (thread_.joinable()) {
    // A client that has already ended left its connection, if any, queued:
    // the peer still takes it before it stops.
    (void)!::write(stopPipe_[1], "x", 1);
    thread_.join();
  }
  return connected_;
}

void TestPeer::serve() {
  if (!waitReadable(listener_, stopPipe_[0])) return;
  const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
  if (connection < 0) return;
  connected_ = true;
  if (script_.closeAtOnce) {
    ::close(connection);
    return;
  }

  const auto readSome = [&] {
    if (!waitReadable(connection, -1)) return false;
    char buffer[4096];
    const ssize_t count = ::read(connection, buffer, sizeof buffer);
    if (count <= 0) return false;
    received_.append(buffer, static_cast<std::size_t>(count));
    return true;
  };

  if (script_.readRequest) {
    while (!holdsFrame(received_) && readSome()) {
    }
  } else if (!waitReadable(connection, -1)) {
    // The request never came.
    ::close(connection);
    return;
  }
  for (std::size_t index = 0; index < script_.replyChunks.size(); ++index) {
    if (index > 0 && script_.pauseBetweenChunks) {
      waitUntilTaken(connection);
      std::this_thread::sleep_for(*script_.pauseBetweenChunks);
    }
    const std::string& chunk = script_.replyChunks[index];
    (void)!::send(connection, chunk.data(), chunk.size(), MSG_NOSIGNAL);
  }
  // After a reply, keep recording until the client goes, to catch anything it
  // sends late; without one, hang up at once.
  if (!script_.replyChunks.empty() && !script_.hangUpAfterReply) {
    while (readSome()) {
    }
  }
  ::close(connection);
}

std::string clientSocketPath(const std::string& home) {
  std::filesystem::create_directories(home + "/.ZUN/Client");
  return home + "/.ZUN/Client/zun-client-cli.sock";
}

void makeAbandonedSocketFile(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_un address = addressOf(path);
  if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    throw std::runtime_error("cannot bind " + path);
  }
  ::close(fd);
}

std::string frame(const std::string& message) {
  if (message.size() >= 128) throw std::logic_error("frame() takes messages under 128 bytes");
  return std::string(1, static_cast<char>(message.size())) + message;
}

}  // namespace zun::cli::test_support
