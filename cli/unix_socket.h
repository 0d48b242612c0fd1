// The client's connection to the desktop application: a connected Unix-domain
// stream socket and its one request/reply exchange.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "expected.h"
#include "framing.h"
#include "messages.h"

namespace zun::cli {

// A system call failed; `code` is the errno it left.
struct PosixError {
  std::int64_t code;
};

// Any other failure of the transport; `description`, a fixed text, names it
// for developers and is never shown to the user.
struct OtherError {
  std::string_view description;
};

// The transport's error value. Its cases are numbered by position:
// PosixError 0, OtherError 1.
using SocketError = std::variant<PosixError, OtherError>;

// Generic sentence naming the type and case only, e.g.
// "The operation couldn't be completed. (SocketError error 0.)"; the error
// number and the description text are deliberately left out.
std::string describe(const SocketError& error);

// Everything `send` can fail with: its own errors or the message layer's.
using SendError = std::variant<SocketError, MessageError>;
std::string describe(const SendError& error);

class UnixSocket {
 public:
  // Size of the buffer that takes the reply: no reply frame can be longer.
  static constexpr std::int64_t bufSize = 65536;

  // Creates a stream socket and connects it to `path`, used unchanged. The
  // path plus its terminating NUL must fit sun_path (so at most 107 bytes on
  // Linux); a longer one fails with OtherError before any connect. A failed
  // socket() or connect() gives PosixError with errno. On failure no
  // descriptor is left open.
  static Expected<UnixSocket, SocketError> open(std::string_view path);

  // The single exchange: writes `request` as one frame in exactly one write,
  // then reads until one whole response frame (its count and that many bytes)
  // has arrived, however the peer split it, within bufSize bytes, and parses
  // it; bytes after the frame are ignored. A short or failed write goes
  // unnoticed here; the reads decide. Never raises SIGPIPE, whatever the
  // process's disposition. Blocks without limit while the peer neither
  // finishes its reply nor closes. Failures: PosixError from any read,
  // OtherError "No data received" when the peer closed without sending a
  // byte, or the message layer's error unchanged (truncated when the peer
  // closed midway or the frame is longer than bufSize).
  Expected<CLI_CLIResponse, SendError> send(const CLI_CLIRequest& request) const;

  // The connected descriptor. The socket never closes it: its holder does.
  int fd = -1;

 private:
  explicit UnixSocket(int descriptor) : fd(descriptor) {}
};

}  // namespace zun::cli
