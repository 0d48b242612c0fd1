/*
 * Maps command strings to request kinds, checks a parsed command and builds the one request it
 * stands for, then runs it. performRun opens the Unix socket, sends the request, closes the
 * descriptor and turns the reply or the failure into a RunOutcome without printing anything. run()
 * alone writes that outcome to standard output and standard error and exits with its status. The
 * socket path is derived from homeDirectory() through socketPath().
 */
#include "command.h"

#include <cstdlib>

#include <pwd.h>
#include <unistd.h>

#include "standard_error_output_stream.h"
#include "standard_output.h"
#include "unix_socket.h"

namespace zun::cli {
namespace {

constexpr std::string_view kSocketPathSuffix = "/.ZUN/Client/zun-client-cli.sock";
constexpr std::string_view kOpenFailure = "ZUN Client CLI failed to open socket: ";
constexpr std::string_view kCommunicationFailure = "ZUN Client CLI communication failure: ";
constexpr std::string_view kHint = " (HINT: is the ZUN Client running?)";
constexpr std::string_view kFailedWithError = "ZUN Client CLI failed with error: ";

// Used for the open and communication failures, the two cases where the hint about the running
// application applies.
std::string failureLine(std::string_view prefix, const std::string& description) {
  std::string line(prefix);
  line += description;
  line += kHint;
  return line;
}

}  // namespace

std::optional<CommandKind> commandKindNamed(std::string_view text) {
  // Linear search whose index doubles as the enum value, e.g. "legacy-status" at index 0 gives
  // legacyStatus (0).
  for (std::size_t index = 0; index < kCommandStrings.size(); ++index) {
    if (kCommandStrings[index] == text) return static_cast<CommandKind>(index);
  }
  return std::nullopt;
}

CLI_RequestType requestType(CommandKind kind) {
  // Relies on each CommandKind number equalling its request type's number, e.g.
  // legacySetActiveIdentity (4) becomes request type 4.
  return static_cast<CLI_RequestType>(static_cast<int>(kind));
}

std::optional<ValidationError> zunClientCLI::validate() const {
  const auto kind = commandKindNamed(command);
  if (!kind) return ValidationError{"Unsupported command: " + command};
  // Only presence is checked, so an empty login id passes.
  if (*kind == CommandKind::legacyGetIdentity && !loginId) {
    return ValidationError{"Command get-identity requires login id to be set"};
  }
  if (*kind == CommandKind::legacySetActiveIdentity && !loginId) {
    return ValidationError{"Command set-active-identity requires login id to be set"};
  }
  return std::nullopt;
}

CLI_CLIRequest zunClientCLI::makeRequest() const {
  // Unchecked dereference: an unknown command here is undefined behaviour, hence the validate()
  // precondition.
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
  // Closed after the exchange whether or not send succeeded, so both later returns leave no
  // descriptor open; a negative fd means there is none to close.
  if (socket.value().fd >= 0) ::close(socket.value().fd);
  if (!response) {
    return {std::nullopt, failureLine(kCommunicationFailure, describe(response.error())), 1};
  }

  return outcomeOfReply(response.value());
}

int exitStatusOfResult(std::int32_t result) {
  // The parent sees only the low 8 bits; a failure must not show as 0 there.
  const int lowBits = static_cast<int>(static_cast<std::uint32_t>(result) & 0xFF);
  // E.g. result 3 gives 3, -1 gives 255, 256 gives 0 and is lifted to 1, and 0 stays 0.
  return result != 0 && lowBits == 0 ? 1 : lowBits;
}

RunOutcome outcomeOfReply(const CLI_CLIResponse& reply) {
  if (reply.result() != 0) {
    // On failure any payload in the reply is ignored.
    RunOutcome outcome{std::nullopt, std::nullopt, exitStatusOfResult(reply.result())};
    if (reply.has_error_message()) {
      outcome.standardErrorLine = std::string(kFailedWithError) + reply.error_message();
    }
    return outcome;
  }
  RunOutcome outcome;
  // A present but empty payload still prints a lone line feed.
  if (reply.has_payload()) outcome.standardOutput = reply.payload() + "\n";
  return outcome;
}

void zunClientCLI::run() const {
  StandardErrorOutputStream standardError;
  // An empty home directory yields the absolute path "/.ZUN/Client/zun-client-cli.sock".
  RunOutcome outcome = performRun(*this, socketPath(homeDirectory()));
  // An answer that never reached standard output is no success. The desktop
  // application did answer, so the line carries no hint about it.
  if (outcome.standardOutput) {
    if (const auto failure = writeStandardOutput(*outcome.standardOutput)) {
      outcome = {std::nullopt, outputFailureLine(*failure), 1};
    }
  }
  if (outcome.standardErrorLine) {
    standardError.write(*outcome.standardErrorLine);
    standardError.write("\n");
  }
  // Reached on every path, which is what makes run() noreturn.
  std::exit(outcome.status);
}

std::string homeDirectory() {
  std::string home;
  const char* variable = std::getenv("HOME");
  // A relative or empty HOME is ignored in favour of the password database; if both fail, home
  // stays empty.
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
