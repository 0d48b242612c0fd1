#include "unix_socket.h"

#include <cerrno>
#include <cstring>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "broken_pipe_guard.h"

namespace zun::cli {
namespace {

std::string genericDescription(std::string_view type, std::size_t caseNumber) {
  return "The operation couldn't be completed. (" + std::string(type) + " error " +
         std::to_string(caseNumber) + ".)";
}

// One write(2) of `bytes`. A peer that has gone away makes it fail with EPIPE
// instead of ending the process; the read that follows reports the failure.
void writeOnceWithoutBrokenPipe(int fd, const std::string& bytes) {
  const BrokenPipeGuard guard;
  (void)!::write(fd, bytes.data(), bytes.size());
}

// True while the frame at the start of `received` is not whole and can still
// become whole within a buffer of `capacity` bytes.
bool stillNeedsBytes(std::string_view received, std::size_t capacity) {
  const std::uint64_t missing = bytesMissing(received);
  return missing > 0 && missing <= capacity - received.size();
}

}  // namespace

std::string describe(const SocketError& error) {
  return genericDescription("SocketError", error.index());
}

std::string describe(const SendError& error) {
  if (const auto* socketError = std::get_if<SocketError>(&error)) return describe(*socketError);
  return describe(std::get<MessageError>(error));
}

Expected<UnixSocket, SocketError> UnixSocket::open(std::string_view path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0) return SocketError{PosixError{errno}};

  sockaddr_un address;
  std::memset(&address, 0, sizeof address);
  // The C string, NUL included, must fit; Linux's record has no length byte.
  const std::size_t cStringSize = path.size() + 1;
  if (cStringSize > sizeof address.sun_path) {
    ::close(fd);
    return SocketError{OtherError{"Socket path is too long"}};
  }
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.data(), path.size());

  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) < 0) {
    const int connectErrno = errno;
    ::close(fd);
    return SocketError{PosixError{connectErrno}};
  }
  return UnixSocket(fd);
}

Expected<CLI_CLIResponse, SendError> UnixSocket::send(const CLI_CLIRequest& request) const {
  auto frame = writeDelimited(request);
  if (!frame) return SendError{frame.error()};

  writeOnceWithoutBrokenPipe(fd, frame.value());

  // A stream socket may hand the reply over in pieces (the count apart from
  // the message, or a byte at a time), so reading goes on until the frame is
  // whole. It stops early when the count is malformed, when the frame cannot
  // fit the buffer, or when the peer closes midway: the parse then reports
  // which.
  std::string buffer(static_cast<std::size_t>(bufSize), '\0');
  std::size_t received = 0;
  do {
    const ssize_t count = ::read(fd, buffer.data() + received, buffer.size() - received);
    if (count < 0) return SendError{SocketError{PosixError{errno}}};
    if (count == 0) {
      if (received == 0) return SendError{SocketError{OtherError{"No data received"}}};
      break;
    }
    received += static_cast<std::size_t>(count);
  } while (stillNeedsBytes(std::string_view(buffer.data(), received), buffer.size()));
  buffer.resize(received);

  auto response = parseDelimited<CLI_CLIResponse>(buffer);
  if (!response) return SendError{response.error()};
  return std::move(response.value());
}

}  // namespace zun::cli
