/*
 * Relays X connections, on a single thread, from the proxy's own listening display to a real local
 * display. The server's bytes are held back by a delay, and with a bit rate both directions are
 * paced. Each accepted connection becomes a Link with two Directions: bytes read are held with a
 * due time, moved into a write buffer once due, and written when the socket takes them. On their
 * way to the client the server's bytes pass through a ServerStream, which finds message boundaries
 * so that replies and round trips can be counted.
 */
#include "delaying_proxy.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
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

  struct Answers {
    bool any = false;  // a reply or the answer to the set-up
    int replies = 0;
  };
  // Walks `bytes`: the answers that begin in them.
  Answers take(const std::string& bytes) {
    Answers answers;
    // header_ and rest_ persist between calls, so a message split across pieces is still parsed
    // from its real start.
    for (std::size_t at = 0; at < bytes.size();) {
      if (rest_ > 0) {
        const std::size_t skipped = std::min(rest_, bytes.size() - at);
        rest_ -= skipped;
        at += skipped;
        continue;
      }
      // A header that is still incomplete stays in header_ and the loop stops until the next piece
      // arrives.
      const std::size_t headerLength = answeredSetup_ ? 32 : 8;
      const std::size_t taken = std::min(headerLength - header_.size(), bytes.size() - at);
      header_.append(bytes, at, taken);
      at += taken;
      if (header_.size() < headerLength) break;
      if (!answeredSetup_) {
        answeredSetup_ = true;
        answers.any = true;
        // Bytes 6 and 7 of the set-up answer give its remaining length in 4-byte units: a value of
        // 10 skips 40 more bytes.
        rest_ = 4 * number(6, 2);
      } else {
        // The top bit is masked off because it marks an event sent by another client, which leaves
        // the type otherwise the same.
        const unsigned type = static_cast<unsigned char>(header_[0]) & 0x7f;
        constexpr unsigned kReply = 1;
        constexpr unsigned kGenericEvent = 35;
        if (type == kReply) {
          answers.any = true;
          ++answers.replies;
        }
        // Errors and other events are exactly 32 bytes, so rest_ stays 0 for them. A reply whose
        // bytes 4 to 7 read 3 skips 12 more bytes.
        if (type == kReply || type == kGenericEvent) rest_ = 4 * number(4, 4);
      }
      header_.clear();
    }
    return answers;
  }

 private:
  // Assembles `length` header bytes from `at` in the client's byte order. For example,
  // little-endian bytes 0x02 0x00 at offset 6 give 2.
  std::size_t number(std::size_t at, std::size_t length) const {
    std::size_t value = 0;
    for (std::size_t i = 0; i < length; ++i) {
      const auto byte =
          static_cast<unsigned char>(header_[bigEndian_ ? at + i : at + length - 1 - i]);
      value = value << 8 | byte;
    }
    return value;
  }

  // Until the client's first byte arrives, lengths are read as least significant byte first.
  bool bigEndian_ = false;
  bool answeredSetup_ = false;
  std::string header_;
  std::size_t rest_ = 0;
};

// One direction of a connection: bytes on their way, each piece held until
// it is due, and when the link is free again.
struct Direction {
  // Due times never decrease along the deque, because arrival times and linkFreeAt only grow.
  // next() and relay rely on the front being the earliest.
  std::deque<std::pair<Clock::time_point, std::string>> held;
  // The moment the last queued piece finishes its transfer. Later pieces start no earlier than
  // this.
  Clock::time_point linkFreeAt{};
  std::string due;  // to be written

  // Takes `bytes` that arrived at `arrived`: with a limit, in pieces that
  // queue for the link one after another, as packets do.
  void hold(std::string bytes, Clock::time_point arrived, Clock::duration delay,
            std::uint64_t bitsPerSecond) {
    if (bitsPerSecond == 0) {
      held.emplace_back(arrived + delay, std::move(bytes));
      return;
    }
    constexpr std::size_t kPiece = 1500;
    for (std::size_t at = 0; at < bytes.size(); at += kPiece) {
      std::string piece = bytes.substr(at, kPiece);
      // A 1500-byte piece at 1,000,000 bits per second takes 12,000,000 ns, which is 12 ms.
      const auto transfer = std::chrono::nanoseconds(piece.size() * 8 * 1'000'000'000 / bitsPerSecond);
      // A piece starts when it arrives or when the link frees up, whichever is later, so a burst
      // spreads out one piece after another.
      linkFreeAt = std::max(arrived, linkFreeAt) + std::chrono::duration_cast<Clock::duration>(transfer);
      held.emplace_back(linkFreeAt + delay, std::move(piece));
    }
  }

  std::optional<Clock::time_point> next() const {
    if (held.empty()) return std::nullopt;
    return held.front().first;
  }
};

struct Link {
  int client = -1;
  int server = -1;
  Direction toServer;
  Direction toClient;
  bool clientSentAnything = false;
  bool clientSentSinceDelivery = false;
  ServerStream fromServer;
  bool serverClosed = false;
  bool closed = false;

  // Removing a Link from the list closes both of its sockets.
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
  // A read of 0 (end of input) gives false. EAGAIN or EINTR leave the connection open with nothing
  // read.
  return n > 0 || (n < 0 && (errno == EAGAIN || errno == EINTR));
}

// Writes what the socket takes; false on an error.
bool writeFrom(int fd, std::string& bytes) {
  // MSG_NOSIGNAL turns a write to a closed peer into an error result instead of a SIGPIPE.
  const ssize_t n = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  if (n > 0) bytes.erase(0, static_cast<size_t>(n));
  return n >= 0 || errno == EAGAIN || errno == EINTR;
}

void setNonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

}  // namespace

DelayingProxy::DelayingProxy(std::string serverDisplay, std::chrono::milliseconds delay,
                             std::uint64_t bitsPerSecond)
    : serverDisplay_(std::move(serverDisplay)), delay_(delay), bitsPerSecond_(bitsPerSecond) {
  // Without a display of its own the proxy starts no thread, and the counters stay at 0.
  if (!display().empty()) thread_.start([this](int stopFd) { relay(stopFd); });
}

void DelayingProxy::relay(int stopFd) {
  std::list<Link> links;
  for (;;) {
    const auto now = Clock::now();
    std::optional<Clock::time_point> next;
    for (Link& link : links) {
      for (auto& held = link.toServer.held; !held.empty() && held.front().first <= now;) {
        link.toServer.due += held.front().second;
        held.pop_front();
      }
      for (auto& held = link.toClient.held; !held.empty() && held.front().first <= now;) {
        // Server bytes are parsed and counted only once they are due for the client, not when they
        // are read.
        const auto answers = link.fromServer.take(held.front().second);
        // Answers that reach a client which has sent nothing new since the last counted one do not
        // add a round trip.
        if (answers.any && link.clientSentSinceDelivery) {
          ++roundTrips_;
          link.clientSentSinceDelivery = false;
        }
        replies_ += answers.replies;
        bytesRead_ += held.front().second.size();
        link.toClient.due += held.front().second;
        held.pop_front();
      }
      // The earliest due time across all links sets how long poll may sleep.
      for (const auto due : {link.toServer.next(), link.toClient.next()}) {
        if (due) next = std::min(next.value_or(*due), *due);
      }
    }

    // Index 0 is the stop descriptor and index 1 the listener, then two entries per link in list
    // order. The loop below walks links in that same order.
    std::vector<pollfd> fds{{stopFd, POLLIN, 0}, {listener_.fd(), POLLIN, 0}};
    for (const Link& link : links) {
      fds.push_back(
          {link.client, static_cast<short>(POLLIN | (link.toClient.due.empty() ? 0 : POLLOUT)), 0});
      // POLLIN is dropped once the server has closed, so its hangup does not wake poll again and
      // again.
      fds.push_back({link.server,
                     static_cast<short>((link.serverClosed ? 0 : POLLIN) |
                                        (link.toServer.due.empty() ? 0 : POLLOUT)),
                     0});
    }
    int timeout = -1;
    if (next) {
      // Rounding up keeps poll from waking before the due time. A due time already past becomes 0.
      timeout = static_cast<int>(
          std::chrono::ceil<std::chrono::milliseconds>(*next - Clock::now()).count());
      timeout = std::max(timeout, 0);
    }
    // EINTR does not end relaying: the loop goes around again with whatever revents poll left.
    if (poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) break;
    if (fds[0].revents != 0) break;

    std::size_t at = 2;
    // One arrival time serves every read of this round.
    const auto arrived = Clock::now();
    for (Link& link : links) {
      const pollfd& client = fds[at++];
      const pollfd& server = fds[at++];
      if (client.revents & (POLLIN | POLLHUP | POLLERR)) {
        std::string bytes;
        // A client that closes or fails ends the link this round, and bytes still held for the
        // server are dropped with it.
        if (!readInto(link.client, bytes)) link.closed = true;
        if (!bytes.empty()) {
          if (!link.clientSentAnything) link.fromServer.setByteOrder(bytes.front());
          link.clientSentAnything = true;
          link.clientSentSinceDelivery = true;
          // Toward the server there is no delay, only the pacing of the bit rate.
          link.toServer.hold(std::move(bytes), arrived, Clock::duration::zero(), bitsPerSecond_);
        }
      }
      if (server.revents & (POLLIN | POLLHUP | POLLERR)) {
        std::string bytes;
        if (!readInto(link.server, bytes)) link.serverClosed = true;
        if (!bytes.empty()) link.toClient.hold(std::move(bytes), arrived, delay_, bitsPerSecond_);
      }
      if ((client.revents & POLLOUT) && !writeFrom(link.client, link.toClient.due)) {
        link.closed = true;
      }
      if ((server.revents & POLLOUT) && !writeFrom(link.server, link.toServer.due)) {
        link.closed = true;
      }
      // After the server closes, the link stays until everything held for the client has been
      // written.
      if (link.serverClosed && link.toClient.held.empty() && link.toClient.due.empty()) {
        link.closed = true;
      }
    }
    links.remove_if([](const Link& link) { return link.closed; });

    // The new link is added after fds was built, so it is first polled in the next round.
    if (fds[1].revents != 0) {
      Link& link = links.emplace_back();
      link.client = accept4(listener_.fd(), nullptr, nullptr, SOCK_CLOEXEC);
      link.server = connectToLocalDisplay(serverDisplay_);
      // If either side fails, popping the link lets its destructor close whichever descriptor did
      // open.
      if (link.client < 0 || link.server < 0) {
        links.pop_back();
      } else {
        setNonBlocking(link.client);
        setNonBlocking(link.server);
      }
    }
  }
}
