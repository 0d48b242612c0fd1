// Fuzzes the command-line layer: the input, split at its NUL bytes, is the
// argument vector (no input, no arguments), read as the program reads it. The
// reading must give text that reads back unchanged and that the protocol
// library accepts as a string (it checks UTF-8 on its own). Each list is
// parsed without SHELL and with its last argument's bytes as SHELL. A runnable
// command must pass validation and encode its request; every other outcome
// must render as the help screen or a script on standard output with status 0,
// or as a usage error on standard error with status 64.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "command_line.h"
#include "framing.h"

namespace {

using namespace zun::cli;

void check(bool condition) {
  if (!condition) std::abort();
}

std::vector<std::string> argumentVector(std::string_view input) {
  std::vector<std::string> arguments;
  if (input.empty()) return arguments;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = input.find('\0', start);
    arguments.emplace_back(input.substr(start, end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return arguments;
}

void checkOutcome(const CommandLineOutcome& outcome, int width) {
  if (const auto* command = std::get_if<zunClientCLI>(&outcome)) {
    check(!command->validate());
    const auto frame = writeDelimited(command->makeRequest());
    check(frame.hasValue());
    const auto request = parseDelimited<CLI_CLIRequest>(frame.value());
    check(request.hasValue());
    const CLI_RequestType type = request.value().type();
    check(type == requestType(*commandKindNamed(command->command)));
    check(request.value().has_login_id() ==
          (type == legacyGetIdentity || type == legacySetActiveIdentity));
    check(request.value().has_authenticate() == (type == legacySetActiveIdentity));
    return;
  }
  const ProcessOutput output = render(outcome, width);
  if (std::holds_alternative<UsageError>(outcome)) {
    check(output.status == 64 && output.standardOutput.empty());
    check(output.standardError.starts_with("Error: ") && output.standardError.ends_with("\n"));
  } else {
    check(output.status == 0 && output.standardError.empty());
    check(output.standardOutput.ends_with("\n\n"));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::string> argv =
      argumentVector(std::string_view(reinterpret_cast<const char*>(data), size));
  std::vector<std::string> arguments;
  std::string allText;
  for (const std::string& bytes : argv) {
    arguments.push_back(argumentText(bytes));
    check(argumentText(arguments.back()) == arguments.back());
    allText += arguments.back();
  }
  // Texts joined are UTF-8 exactly when each one is.
  CLI_CLIRequest carrier;
  carrier.set_login_id(allText);
  check(parseDelimited<CLI_CLIRequest>(writeDelimited(carrier).value()).hasValue());
  // Any width a terminal can report, the narrow ones included.
  const int width = 1 + static_cast<int>(size % 120);

  checkOutcome(parseCommandLine(arguments, std::nullopt), width);
  if (!argv.empty()) checkOutcome(parseCommandLine(arguments, argv.back()), width);
  return 0;
}
