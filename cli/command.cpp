#include "command.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include <pwd.h>
#include <stdio_ext.h>
#include <unistd.h>

#include "broken_pipe_guard.h"
#include "standard_error_output_stream.h"
#include "unix_socket.h"

namespace zun::cli {
namespace {

constexpr std::string_view kSocketPathSuffix = "/.ZUN/Client/zun-client-cli.sock";
constexpr std::string_view kOpenFailure = "ZUN Client CLI failed to open socket: ";
constexpr std::string_view kCommunicationFailure = "ZUN Client CLI communication failure: ";
constexpr std::string_view kHint = " (HINT: is the ZUN Client running?)";
constexpr std::string_view kFailedWithError = "ZUN Client CLI failed with error: ";
constexpr std::string_view kOutputFailure = "ZUN Client CLI failed to write output: ";

std::string failureLine(std::string_view prefix, const std::string& description) {
  std::string line(prefix);
  line += description;
  line += kHint;
  return line;
}

// Writes and flushes `text` on stdio's standard output now, so that a failure
// is seen here: the flush at exit would drop it without a word, and a pipe
// without a reader would end the process through SIGPIPE.
std::optional<OutputError> writeStandardOutput(const std::string& text) {
  const BrokenPipeGuard guard;
  errno = 0;
  if (std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && std::fflush(stdout) == 0) {
    return std::nullopt;
  }
  const int code = errno;
  // Whatever stdio may still hold must not be tried again by the flush at
  // exit, outside the guard.
  __fpurge(stdout);
  return OutputError{code};
}

}  // namespace

std::string describe(const OutputError&) {
  return "The operation couldn't be completed. (OutputError error 0.)";
}

std::optional<CommandKind> commandKindNamed(std::string_view text) {
  for (std::size_t index = 0; index < kCommandStrings.size(); ++index) {
    if (kCommandStrings[index] == text) return static_cast<CommandKind>(index);
  }
  return std::nullopt;
}

CLI_RequestType requestType(CommandKind kind) {
  return static_cast<CLI_RequestType>(static_cast<int>(kind));
}

std::optional<ValidationError> zunClientCLI::validate() const {
  const auto kind = commandKindNamed(command);
  if (!kind) return ValidationError{"Unsupported command: " + command};
  if (*kind == CommandKind::legacyGetIdentity && !loginId) {
    return ValidationError{"Command get-identity requires login id to be set"};
  }
  if (*kind == CommandKind::legacySetActiveIdentity && !loginId) {
    return ValidationError{"Command set-active-identity requires login id to be set"};
  }
  return std::nullopt;
}

CLI_CLIRequest zunClientCLI::makeRequest() const {
  const CommandKind kind = *commandKindNamed(command);
  CLI_CLIRequest request;
  request.set_type(requestType(kind));
  switch (kind) {
    case CommandKind::legacyGetIdentity:
      request.set_login_id(*loginId);
      break;
    case CommandKind::legacySetActiveIdentity:
      request.set_login_id(*loginId);
      // Sent even when false: the application must not have to guess.
      request.set_authenticate(authenticate);
      break;
    default:
      break;
  }
  return request;
}

RunOutcome performRun(const zunClientCLI& command, std::string_view socketPath) {
  auto socket = UnixSocket::open(socketPath);
  if (!socket) return {std::nullopt, failureLine(kOpenFailure, describe(socket.error())), 1};

  const CLI_CLIRequest request = command.makeRequest();
  auto response = socket.value().send(request);
  if (socket.value().fd >= 0) ::close(socket.value().fd);
  if (!response) {
    return {std::nullopt, failureLine(kCommunicationFailure, describe(response.error())), 1};
  }

  return outcomeOfReply(response.value());
}

int exitStatusOfResult(std::int32_t result) {
  // The parent sees only the low 8 bits; a failure must not show as 0 there.
  const int lowBits = static_cast<int>(static_cast<std::uint32_t>(result) & 0xFF);
  return result != 0 && lowBits == 0 ? 1 : lowBits;
}

RunOutcome outcomeOfReply(const CLI_CLIResponse& reply) {
  if (reply.result() != 0) {
    RunOutcome outcome{std::nullopt, std::nullopt, exitStatusOfResult(reply.result())};
    if (reply.has_error_message()) {
      outcome.standardErrorLine = std::string(kFailedWithError) + reply.error_message();
    }
    return outcome;
  }
  RunOutcome outcome;
  if (reply.has_payload()) outcome.standardOutput = reply.payload() + "\n";
  return outcome;
}

void zunClientCLI::run() const {
  StandardErrorOutputStream standardError;
  RunOutcome outcome = performRun(*this, socketPath(homeDirectory()));
  // An answer that never reached standard output is no success. The desktop
  // application did answer, so the line carries no hint about it.
  if (outcome.standardOutput) {
    if (const auto failure = writeStandardOutput(*outcome.standardOutput)) {
      outcome = {std::nullopt, std::string(kOutputFailure) + describe(*failure), 1};
    }
  }
  if (outcome.standardErrorLine) {
    standardError.write(*outcome.standardErrorLine);
    standardError.write("\n");
  }
  std::exit(outcome.status);
}

std::string homeDirectory() {
  std::string home;
  const char* variable = std::getenv("HOME");
  if (variable != nullptr && variable[0] == '/') {
    home = variable;
  } else if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir) {
    home = entry->pw_dir;
  }
  while (!home.empty() && home.back() == '/') home.pop_back();
  return home;
}

std::string socketPath(std::string_view home) {
  std::string path(home);
  path += kSocketPathSuffix;
  return path;
}

}  // namespace zun::cli
