// The zun-client-cli command: its inputs, their validation, the request they
// stand for, and the run step that talks to the desktop application once.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "messages.h"

namespace zun::cli {

// The supported commands. A command's position is also its request type's
// number.
enum class CommandKind : int {
  legacyStatus = 0,
  legacyGetIdentity = 1,
  legacyGetIdentities = 2,
  legacyGetActiveIdentity = 3,
  legacySetActiveIdentity = 4,
  legacyInvalidateSession = 5,
};

// The command strings, indexed by CommandKind.
inline constexpr std::array<std::string_view, 6> kCommandStrings = {
    "legacy-status",
    "legacy-get-identity",
    "legacy-get-identities",
    "legacy-get-active-identity",
    "legacy-set-active-identity",
    "legacy-invalidate-session",
};

// Exact, case-sensitive lookup of the whole text; none when it is not a command.
std::optional<CommandKind> commandKindNamed(std::string_view text);

CLI_RequestType requestType(CommandKind kind);

// A command line that parsed but does not make a runnable command.
struct ValidationError {
  std::string message;
};

// What zun-client-cli does, decided before anything is printed: the text for
// standard output (payload and its line feed), the line for standard error
// (without its line feed) and the exit status handed to exit(), 0 to 255.
struct RunOutcome {
  std::optional<std::string> standardOutput;
  std::optional<std::string> standardErrorLine;
  int status = 0;
};

struct zunClientCLI {
  std::string command;
  // Present exactly when --login-id appeared; an empty text is a login id too.
  std::optional<std::string> loginId;
  bool authenticate = false;

  // Fails for a command that is not in the table, and for the two
  // identity commands without a login id.
  std::optional<ValidationError> validate() const;

  // The one request this command stands for. Precondition: validate() passed.
  CLI_CLIRequest makeRequest() const;

  // Connects to the desktop application's socket under the home directory,
  // exchanges one request and reply, prints the outcome and ends the process
  // with its status. A payload that standard output refuses ends it with
  // status 1 and a failure line instead. Precondition: validate() passed.
  [[noreturn]] void run() const;
};

// The exit status for a reply's `result`: its low 8 bits, which is all a
// parent sees, except that a result other than 0 whose low 8 bits are 0
// (256, -256) gives 1, so that no failure passes for success.
int exitStatusOfResult(std::int32_t result);

// What the run step prints and returns for a reply that arrived: a result
// other than 0 ends with exitStatusOfResult (and the error text, when present,
// on standard error); 0 prints the payload, when present. Presence counts, not
// emptiness.
RunOutcome outcomeOfReply(const CLI_CLIResponse& reply);

// The run step without its printing and its exit: opens the socket at
// `socketPath`, sends this command's request and turns the reply, or the
// failure, into what run() prints and the status it exits with. The socket is
// closed before returning.
RunOutcome performRun(const zunClientCLI& command, std::string_view socketPath);

// The current user's home directory: $HOME when it is an absolute path, else
// the password database's entry; without trailing "/" (so "/" becomes "").
std::string homeDirectory();

// The desktop application's socket under `home`.
std::string socketPath(std::string_view home);

}  // namespace zun::cli
