// A display that answers slowly, as a remote one does: a relay to a real
// local display that holds back everything the server sends, and that may
// pass bytes no faster than a given link would.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

#include "test_support.h"

class DelayingProxy {
 public:
  // Listens on a local display of its own and relays each connection to the
  // local display `serverDisplay` (":N"), passing the client's bytes on at once
  // and the server's `delay` after they came. With `bitsPerSecond`, each
  // direction of each connection also carries no more than that, bytes
  // queuing behind one another as on a link of that speed (the delay counting
  // from the end of their transfer); 0 is no limit. Relays until destroyed.
  DelayingProxy(std::string serverDisplay, std::chrono::milliseconds delay,
                std::uint64_t bitsPerSecond = 0);
  DelayingProxy(const DelayingProxy&) = delete;
  DelayingProxy& operator=(const DelayingProxy&) = delete;

  const std::string& display() const { return listener_.display(); }  // empty on failure

  // What the clients of every connection so far were handed; final once they
  // have closed their connections.
  //
  // Round trips: the times that a reply of the server (or its answer to the
  // set-up) went on to a client which had sent more since the last one did;
  // events that the server sends meanwhile do not count.
  int roundTrips() const { return roundTrips_; }
  // Replies (the answer to the set-up not counted).
  int replies() const { return replies_; }
  // Every byte the server sent, events and errors included.
  std::uint64_t bytesRead() const { return bytesRead_; }

 private:
  void relay(int stopFd);

  const std::string serverDisplay_;
  const std::chrono::milliseconds delay_;
  const std::uint64_t bitsPerSecond_;
  LocalDisplayListener listener_;
  std::atomic<int> roundTrips_{0};
  std::atomic<int> replies_{0};
  std::atomic<std::uint64_t> bytesRead_{0};
  StoppableThread thread_;  // last: it stops before the rest goes
};
