// A display that answers slowly, as a remote one does: a relay to a real
// local display that holds back everything the server sends.
#pragma once

#include <atomic>
#include <chrono>
#include <string>

#include "test_support.h"

class DelayingProxy {
 public:
  // Listens on a local display of its own and relays each connection to the
  // local display `serverDisplay` (":N"), passing the client's bytes on at once
  // and the server's `delay` after they came. Relays until destroyed.
  DelayingProxy(std::string serverDisplay, std::chrono::milliseconds delay);
  DelayingProxy(const DelayingProxy&) = delete;
  DelayingProxy& operator=(const DelayingProxy&) = delete;

  const std::string& display() const { return listener_.display(); }  // empty on failure

  // The round trips of every connection so far: the times that a reply of
  // the server (or its answer to the set-up) went on to a client which had
  // sent more since the last one did; events that the server sends meanwhile
  // do not count. Final once the clients have closed their connections.
  int roundTrips() const { return roundTrips_; }

 private:
  void relay(int stopFd);

  const std::string serverDisplay_;
  const std::chrono::milliseconds delay_;
  LocalDisplayListener listener_;
  std::atomic<int> roundTrips_{0};
  StoppableThread thread_;  // last: it stops before the rest goes
};
