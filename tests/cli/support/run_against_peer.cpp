// Runs a command while a test peer serves one connection, for scripts that
// need a real exchange with the client (scripts/valgrind-check).
//
// usage: zun_cli_run_against_peer SOCKET_PATH REPLY_HEX COMMAND [ARGUMENT...]
//
// The peer listens on SOCKET_PATH before COMMAND starts and answers its request
// with the bytes REPLY_HEX (e.g. "04 1A 02 6F 6B"). COMMAND inherits this
// program's environment and streams. Afterwards "peer received: " and the
// request's bytes in hexadecimal (or "peer received no connection") go to
// standard error, and the program exits with COMMAND's status, 128 plus the
// signal's number when a signal ended it, or 127 when it could not start.
#include <cerrno>
#include <cstdio>
#include <exception>

#include <spawn.h>
#include <sys/wait.h>

#include "bytes.h"
#include "test_peer.h"

extern char** environ;

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s SOCKET_PATH REPLY_HEX COMMAND [ARGUMENT...]\n", argv[0]);
    return 2;
  }
  using namespace zun::cli::test_support;
  try {
    TestPeer peer(argv[1], PeerScript{{bytes(argv[2])}});
    pid_t child = 0;
    if (const int error = posix_spawnp(&child, argv[3], nullptr, nullptr, argv + 3, environ)) {
      std::fprintf(stderr, "%s: cannot start %s (errno %d)\n", argv[0], argv[3], error);
      return 127;
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (peer.connected()) {
      std::fprintf(stderr, "peer received: %s\n", hex(peer.received()).c_str());
    } else {
      std::fprintf(stderr, "peer received no connection\n");
    }
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return WEXITSTATUS(status);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", argv[0], e.what());
    return 2;
  }
}
