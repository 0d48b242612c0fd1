#include "delaying_proxy.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <list>
#include <optional>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Where the server's messages begin in what it sends: the answer to the
// set-up (8 bytes, then as many 4-byte units as its last two say), then
// replies, errors and events of 32 bytes each, replies and generic events
// followed by as many 4-byte units as their bytes 4 to 7 say.
class ServerStream {
 public:
  // The first byte the client sent: 'B' for most significant byte first.
  void setByteOrder(char first) { bigEndian_ = first == 'B'; }

  // Walks `bytes`; true when a reply, or the answer to the set-up, begins in them.
  bool takeHoldsReply(const std::string& bytes) {
    bool reply = false;
    for (std::size_t at = 0; at < bytes.size();) {
      if (rest_ > 0) {
        const std::size_t skipped = std::min(rest_, bytes.size() - at);
        rest_ -= skipped;
        at += skipped;
        continue;
      }
      const std::size_t headerLength = answeredSetup_ ? 32 : 8;
      const std::size_t taken = std::min(headerLength - header_.size(), bytes.size() - at);
      header_.append(bytes, at, taken);
      at += taken;
      if (header_.size() < headerLength) break;
      if (!answeredSetup_) {
        answeredSetup_ = true;
        reply = true;
        rest_ = 4 * number(6, 2);
      } else {
        const unsigned type = static_cast<unsigned char>(header_[0]) & 0x7f;
        constexpr unsigned kReply = 1;
        constexpr unsigned kGenericEvent = 35;
        if (type == kReply) reply = true;
        if (type == kReply || type == kGenericEvent) rest_ = 4 * number(4, 4);
      }
      header_.clear();
    }
    return reply;
  }

 private:
  std::size_t number(std::size_t at, std::size_t length) const {
    std::size_t value = 0;
    for (std::size_t i = 0; i < length; ++i) {
      const auto byte =
          static_cast<unsigned char>(header_[bigEndian_ ? at + i : at + length - 1 - i]);
      value = value << 8 | byte;
    }
    return value;
  }

  bool bigEndian_ = false;
  bool answeredSetup_ = false;
  std::string header_;
  std::size_t rest_ = 0;
};

struct Link {
  int client = -1;
  int server = -1;
  std::string toServer;
  std::deque<std::pair<Clock::time_point, std::string>> held;  // the server's, until due
  std::string toClient;
  bool clientSentAnything = false;
  bool clientSentSinceDelivery = false;
  ServerStream fromServer;
  bool serverClosed = false;
  bool closed = false;

  ~Link() {
    if (client >= 0) close(client);
    if (server >= 0) close(server);
  }
};

// Reads what is there; false at the end of input or on an error.
bool readInto(int fd, std::string& bytes) {
  char buffer[65536];
  const ssize_t n = read(fd, buffer, sizeof buffer);
  if (n > 0) bytes.append(buffer, static_cast<size_t>(n));
  return n > 0 || (n < 0 && (errno == EAGAIN || errno == EINTR));
}

// Writes what the socket takes; false on an error.
bool writeFrom(int fd, std::string& bytes) {
  const ssize_t n = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  if (n > 0) bytes.erase(0, static_cast<size_t>(n));
  return n >= 0 || errno == EAGAIN || errno == EINTR;
}

void setNonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

}  // namespace

DelayingProxy::DelayingProxy(std::string serverDisplay, std::chrono::milliseconds delay)
    : serverDisplay_(std::move(serverDisplay)), delay_(delay) {
  if (!display().empty()) thread_.start([this](int stopFd) { relay(stopFd); });
}

void DelayingProxy::relay(int stopFd) {
  std::list<Link> links;
  for (;;) {
    const auto now = Clock::now();
    std::optional<Clock::time_point> next;
    for (Link& link : links) {
      while (!link.held.empty() && link.held.front().first <= now) {
        if (link.fromServer.takeHoldsReply(link.held.front().second) &&
            link.clientSentSinceDelivery) {
          ++roundTrips_;
          link.clientSentSinceDelivery = false;
        }
        link.toClient += link.held.front().second;
        link.held.pop_front();
      }
      if (!link.held.empty())
        next = std::min(next.value_or(link.held.front().first), link.held.front().first);
    }

    std::vector<pollfd> fds{{stopFd, POLLIN, 0}, {listener_.fd(), POLLIN, 0}};
    for (const Link& link : links) {
      fds.push_back(
          {link.client, static_cast<short>(POLLIN | (link.toClient.empty() ? 0 : POLLOUT)), 0});
      fds.push_back({link.server,
                     static_cast<short>((link.serverClosed ? 0 : POLLIN) |
                                        (link.toServer.empty() ? 0 : POLLOUT)),
                     0});
    }
    int timeout = -1;
    if (next) {
      timeout = static_cast<int>(
          std::chrono::ceil<std::chrono::milliseconds>(*next - Clock::now()).count());
      timeout = std::max(timeout, 0);
    }
    if (poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) break;
    if (fds[0].revents != 0) break;

    std::size_t at = 2;
    const auto arrived = Clock::now();
    for (Link& link : links) {
      const pollfd& client = fds[at++];
      const pollfd& server = fds[at++];
      if (client.revents & (POLLIN | POLLHUP | POLLERR)) {
        const auto before = link.toServer.size();
        if (!readInto(link.client, link.toServer)) link.closed = true;
        if (link.toServer.size() > before) {
          if (!link.clientSentAnything) link.fromServer.setByteOrder(link.toServer[before]);
          link.clientSentAnything = true;
          link.clientSentSinceDelivery = true;
        }
      }
      if (server.revents & (POLLIN | POLLHUP | POLLERR)) {
        std::string bytes;
        if (!readInto(link.server, bytes)) link.serverClosed = true;
        if (!bytes.empty()) link.held.emplace_back(arrived + delay_, std::move(bytes));
      }
      if ((client.revents & POLLOUT) && !writeFrom(link.client, link.toClient)) link.closed = true;
      if ((server.revents & POLLOUT) && !writeFrom(link.server, link.toServer)) link.closed = true;
      if (link.serverClosed && link.held.empty() && link.toClient.empty()) link.closed = true;
    }
    links.remove_if([](const Link& link) { return link.closed; });

    if (fds[1].revents != 0) {
      Link& link = links.emplace_back();
      link.client = accept4(listener_.fd(), nullptr, nullptr, SOCK_CLOEXEC);
      link.server = connectToLocalDisplay(serverDisplay_);
      if (link.client < 0 || link.server < 0) {
        links.pop_back();
      } else {
        setNonBlocking(link.client);
        setNonBlocking(link.server);
      }
    }
  }
}
