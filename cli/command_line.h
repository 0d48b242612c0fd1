// The command-line layer of zun-client-cli: turns the process arguments into a
// runnable zunClientCLI, or into the help screen, a completion script or a
// usage error, and prints those.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "command.h"
#include "completion_scripts.h"

namespace zun::cli {

struct HelpRequest {};

struct CompletionScriptRequest {
  Shell shell;
};

struct UsageError {
  std::string message;
  // For an empty command line: the help screen replaces the usage lines.
  bool followedByHelp = false;
};

// A validated command ready to run, or what to print instead.
using CommandLineOutcome =
    std::variant<zunClientCLI, HelpRequest, CompletionScriptRequest, UsageError>;

// An argument's bytes as text: every ill-formed UTF-8 sequence is replaced by
// U+FFFD, one per maximal subpart, so that nothing the program prints or sends
// (a login id travels in a protocol string, which must be UTF-8) carries bytes
// that are not UTF-8.
std::string argumentText(std::string_view bytes);

// Parses `arguments` (without the program path) and validates the command.
// `shellVariable` is the value of SHELL, consulted only for a completion
// script request that names no shell.
CommandLineOutcome parseCommandLine(const std::vector<std::string>& arguments,
                                    const std::optional<std::string>& shellVariable);

struct ProcessOutput {
  std::string standardOutput;
  std::string standardError;
  int status = 0;
};

// What the layer prints, and the status it exits with, for every outcome but a
// runnable command (precondition). `width` is the terminal's, for help screens.
ProcessOutput render(const CommandLineOutcome& outcome, int width);

// The program: parses argv, each argument read with argumentText, then runs
// the command or prints and exits. A help screen or completion script that
// standard output refuses ends it with status 1 and the output failure line.
[[noreturn]] void commandLineMain(int argc, char** argv);

}  // namespace zun::cli
