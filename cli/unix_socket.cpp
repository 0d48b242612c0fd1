#include "unix_socket.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>

#include <pthread.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace zun::cli {
namespace {

std::string genericDescription(std::string_view type, std::size_t caseNumber) {
  return "The operation couldn't be completed. (" + std::string(type) + " error " +
         std::to_string(caseNumber) + ".)";
}

// One write(2) of `bytes`, with SIGPIPE blocked for its duration: a peer that
// has gone away then makes the write fail with EPIPE instead of ending the
// process, and the SIGPIPE that the kernel still queued for this thread is
// taken back before the mask is restored. This keeps the protection local to
// the exchange, without changing the process's signal dispositions.
void writeOnceWithoutBrokenPipe(int fd, const std::string& bytes) {
  sigset_t brokenPipe;
  sigemptyset(&brokenPipe);
  sigaddset(&brokenPipe, SIGPIPE);
  sigset_t previousMask;
  pthread_sigmask(SIG_BLOCK, &brokenPipe, &previousMask);
  sigset_t pending;
  sigpending(&pending);
  // A SIGPIPE that was already pending belongs to the caller; leave it.
  const bool alreadyPending = sigismember(&pending, SIGPIPE) == 1;

  const ssize_t written = ::write(fd, bytes.data(), bytes.size());
  if (written < 0 && errno == EPIPE && !alreadyPending) {
    const timespec noWait{};
    while (sigtimedwait(&brokenPipe, nullptr, &noWait) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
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

  std::string received(static_cast<std::size_t>(bufSize), '\0');
  const ssize_t count = ::read(fd, received.data(), received.size());
  if (count < 0) return SendError{SocketError{PosixError{errno}}};
  if (count == 0) return SendError{SocketError{OtherError{"No data received"}}};
  received.resize(static_cast<std::size_t>(count));

  auto response = parseDelimited<CLI_CLIResponse>(received);
  if (!response) return SendError{response.error()};
  return std::move(response.value());
}

}  // namespace zun::cli
