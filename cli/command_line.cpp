/*
 * Parses the argument vector in stages. commandLineMain first makes every argument valid UTF-8
 * with argumentText. classifyAll tags each argument by its dashes, completionRequestIn looks for a
 * completion script request, and collectOptions reads the options from left to right and gathers
 * the values that are left. parseCommandLine then ranks the errors and help requests it finds into
 * one CommandLineOutcome. render turns every outcome but a runnable command into text and a
 * status, and commandLineMain runs the command or prints that text and exits. The one UTF-8
 * decoder serves argument cleaning, short option detection and the character-based edit distance
 * behind "Did you mean" suggestions.
 */
#include "command_line.h"

#include <algorithm>
#include <cstdlib>
#include <numeric>
#include <string_view>

#include "command_elements.h"
#include "help_screen.h"
#include "standard_error_output_stream.h"
#include "standard_output.h"

namespace zun::cli {
namespace {

// Completion scripts of other tools send this first to ask for custom
// completions; this command has none, so it is a parser state error.
constexpr std::string_view kCustomCompletionRequest = "---completion";
constexpr std::string_view kCompletionScriptOption = "generate-completion-script";
constexpr std::string_view kLoginIdOption = "login-id";
constexpr std::string_view kAuthenticateFlag = "authenticate";
constexpr std::string_view kHelpLongName = "help";
constexpr char kHelpShortName = 'h';
constexpr std::size_t kMaxSuggestionDistance = 3;
constexpr int kUsageErrorStatus = 64;

constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";
constexpr char32_t kReplacementScalar = 0xFFFD;

// How many bytes a sequence starting with `lead` has, and the range its
// second byte must lie in (which excludes over-long forms, surrogates and
// code points above U+10FFFF); 0 for a byte that starts no sequence.
struct SequenceStart {
  std::size_t length;
  unsigned char secondMin;
  unsigned char secondMax;
};

SequenceStart sequenceStart(unsigned char lead) {
  // E.g. 0xE0 demands a second byte of 0xA0 or more, rejecting over-long E0 80 80; 0xED caps it at
  // 0x9F to exclude surrogates; 0xF4 caps it at 0x8F to stay at or below U+10FFFF.
  if (lead >= 0xC2 && lead <= 0xDF) return {2, 0x80, 0xBF};
  if (lead == 0xE0) return {3, 0xA0, 0xBF};
  if (lead == 0xED) return {3, 0x80, 0x9F};
  if (lead >= 0xE1 && lead <= 0xEF) return {3, 0x80, 0xBF};
  if (lead == 0xF0) return {4, 0x90, 0xBF};
  if (lead == 0xF4) return {4, 0x80, 0x8F};
  if (lead >= 0xF1 && lead <= 0xF3) return {4, 0x80, 0xBF};
  // Stray continuation bytes 0x80–0xBF, and 0xC0, 0xC1 and 0xF5–0xFF, start nothing.
  return {0, 0, 0};
}

// The character that `bytes` (not empty) starts with: how many bytes it takes
// and whether they are well-formed UTF-8. An ill-formed start takes its
// maximal well-formed subpart, or its one byte when there is none, and stands
// for one U+FFFD.
struct LeadingCharacter {
  std::size_t length;
  bool wellFormed;
};

LeadingCharacter leadingCharacter(std::string_view bytes) {
  const auto lead = static_cast<unsigned char>(bytes[0]);
  // ASCII is always one well-formed byte.
  if (lead < 0x80) return {1, true};
  const SequenceStart start = sequenceStart(lead);
  // A byte that starts no sequence is consumed alone as one ill-formed character.
  if (start.length == 0) return {1, false};
  // The lead byte, then each byte in its allowed range, up to the first that
  // is not.
  std::size_t valid = 1;
  // Also stops at the end of the input, so a truncated sequence such as E2 82 at the end has
  // length 2 and is ill-formed, giving one U+FFFD; E2 41 stops at 1, so only E2 is replaced and
  // "A" is read next.
  while (valid < start.length && valid < bytes.size()) {
    const auto byte = static_cast<unsigned char>(bytes[valid]);
    const bool inRange = valid == 1 ? byte >= start.secondMin && byte <= start.secondMax
                                    : byte >= 0x80 && byte <= 0xBF;
    if (!inRange) break;
    ++valid;
  }
  return {valid, valid == start.length};
}

// The Unicode scalar values of `text`; what is not UTF-8 counts as U+FFFD, as
// argumentText would have made it.
std::u32string scalarValues(std::string_view text) {
  std::u32string scalars;
  while (!text.empty()) {
    const LeadingCharacter character = leadingCharacter(text);
    if (!character.wellFormed) {
      scalars += kReplacementScalar;
    } else if (character.length == 1) {
      scalars += static_cast<char32_t>(static_cast<unsigned char>(text[0]));
    } else {
      // The lead byte keeps 7 - length bits; each continuation byte adds 6.
      char32_t scalar = static_cast<unsigned char>(text[0]) & (0x7F >> character.length);
      for (std::size_t index = 1; index < character.length; ++index) {
        scalar = (scalar << 6) | (static_cast<unsigned char>(text[index]) & 0x3F);
      }
      scalars += scalar;
    }
    // An ill-formed start advances by its maximal subpart, matching how argumentText replaces it.
    text.remove_prefix(character.length);
  }
  return scalars;
}

enum class ArgumentClass {
  value,
  endOfOptions,
  invalid,
  longOption,      // --name or --name=value
  shortOption,     // -c
  singleDashLong,  // -name or -name=value; without "=" also a group of short options
};

struct Argument {
  std::string text;
  ArgumentClass kind;
  std::string name;  // without dashes and without an attached value
  std::optional<std::string> attachedValue;
};

// Splits at the first "="; "--login-id=abc" gives name "login-id" and value "abc", while
// "--login-id=" leaves the value absent so the next argument may still supply it.
Argument namedOption(const std::string& text, std::size_t dashes, ArgumentClass kind) {
  Argument argument{text, kind, {}, std::nullopt};
  const std::string_view body = std::string_view(text).substr(dashes);
  const std::size_t equals = body.find('=');
  argument.name = body.substr(0, equals);
  if (equals != std::string_view::npos && equals + 1 < body.size()) {
    argument.attachedValue = std::string(body.substr(equals + 1));
  }
  return argument;
}

Argument classify(const std::string& text, bool afterEndOfOptions) {
  // After "--" every argument is a value, including a second "--"; an empty argument and a lone
  // "-" are values too.
  if (afterEndOfOptions || text.empty() || text == "-") return {text, ArgumentClass::value, {}, {}};
  if (text == "--") return {text, ArgumentClass::endOfOptions, {}, {}};
  // Three or more dashes are never an option.
  if (text.starts_with("---")) return {text, ArgumentClass::invalid, {}, {}};
  if (text.starts_with("--")) return namedOption(text, 2, ArgumentClass::longOption);
  if (text[0] != '-') return {text, ArgumentClass::value, {}, {}};
  // text has at least two bytes here, since it is not empty, not "-", and starts with '-'.
  if (text[1] == '=') return {text, ArgumentClass::invalid, {}, {}};
  // A dash and exactly one character, counted as a UTF-8 character and not a byte, is a short
  // option: "-h" and "-é" are, "-ab" is not.
  if (leadingCharacter(std::string_view(text).substr(1)).length == text.size() - 1) {
    return {text, ArgumentClass::shortOption, text.substr(1), {}};
  }
  return namedOption(text, 1, ArgumentClass::singleDashLong);
}

bool isValue(const Argument& argument) { return argument.kind == ArgumentClass::value; }

// Levenshtein distance over characters: insertions, deletions and
// substitutions cost 1 each.
std::size_t editDistance(std::u32string_view from, std::u32string_view to) {
  // One row suffices: row[j] holds the distance from the first i characters of `from` to the first
  // j of `to`, and `diagonal` carries the previous row's row[j - 1]. E.g. "--logn-id" to
  // "--login-id" is 1.
  std::vector<std::size_t> row(to.size() + 1);
  std::iota(row.begin(), row.end(), 0);
  for (std::size_t i = 1; i <= from.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= to.size(); ++j) {
      const std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (from[i - 1] == to[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[to.size()];
}

std::string unknownOptionMessage(const Argument& option) {
  // Rebuilds what was typed without its attached value, e.g. "-login-id" for "-login-id=x".
  const std::string written = (option.kind == ArgumentClass::longOption ? "--" : "-") + option.name;
  std::string message = "Unknown option '" + written;
  // A single-letter option gets no suggestion.
  if (option.kind == ArgumentClass::shortOption) return message + "'";

  // Measured in characters, so a multi-byte character costs one edit; a suggestion needs distance
  // 3 or less, so "-login-id" suggests "--login-id" (1) but "--auth" suggests nothing
  // ("--authenticate" is 8 away).
  const std::u32string typed = scalarValues(written);
  std::optional<std::string> suggestion;
  std::size_t bestDistance = kMaxSuggestionDistance + 1;
  // Only the table's options and flags are candidates, so --help and --generate-completion-script
  // are never suggested.
  for (const CommandElement& element : kCommandElements) {
    if (element.kind == ElementKind::positional) continue;
    const std::string candidate = "--" + std::string(element.name);
    const std::size_t distance = editDistance(typed, scalarValues(candidate));
    // Strictly smaller keeps the first declared name on a tie.
    if (distance < bestDistance) {
      bestDistance = distance;
      suggestion = candidate;
    }
  }
  if (!suggestion) return message + "'";
  return message + "'. Did you mean '" + *suggestion + "'?";
}

std::string flagWithValueMessage(std::string_view written, const std::string& value) {
  return "The option '" + std::string(written) + "' does not take any value, but '" + value +
         "' was specified.";
}

std::string unexpectedArgumentsMessage(const std::vector<std::string>& leftovers) {
  // E.g. leftovers "a" and "b" give "2 unexpected arguments: 'a', 'b'".
  if (leftovers.size() == 1) return "Unexpected argument '" + leftovers.front() + "'";
  std::string message = std::to_string(leftovers.size()) + " unexpected arguments: ";
  for (std::size_t index = 0; index < leftovers.size(); ++index) {
    if (index > 0) message += ", ";
    message += "'" + leftovers[index] + "'";
  }
  return message;
}

constexpr std::string_view kShellChoices =
    "\nPlease use --generate-completion-script=<shell> with one of:\n    zsh bash fish";

CommandLineOutcome completionScriptRequest(const std::optional<std::string>& givenShell,
                                           const std::optional<std::string>& shellVariable) {
  // An explicit shell decides alone, even when unsupported; SHELL is consulted only without one,
  // and an unsupported SHELL falls through to the autodetect error.
  if (givenShell) {
    if (const auto shell = shellNamed(*givenShell)) return CompletionScriptRequest{*shell};
    return UsageError{"Can't generate completion scripts for '" + *givenShell + "'." +
                      std::string(kShellChoices)};
  }
  if (shellVariable) {
    if (const auto shell = shellFromVariable(*shellVariable)) return CompletionScriptRequest{*shell};
  }
  return UsageError{"Can't autodetect a supported shell." + std::string(kShellChoices)};
}

std::string missingValueMessage() {
  for (const CommandElement& element : kCommandElements) {
    // The label comes from the table, giving "Missing value for '--login-id <login-id>'"; the text
    // is empty if the table has no such option.
    if (element.name == kLoginIdOption) return "Missing value for '" + helpLabel(element) + "'";
  }
  return {};
}

// Every argument classified; the first invalid one ends the run.
std::variant<std::vector<Argument>, UsageError> classifyAll(const std::vector<std::string>& arguments) {
  std::vector<Argument> classified;
  bool afterEndOfOptions = false;
  // The "--" itself stays in the list but, not being a value, is never collected as the command.
  for (const std::string& text : arguments) {
    Argument argument = classify(text, afterEndOfOptions);
    // Reports only the first invalid argument; none can follow "--", since classify makes those
    // values.
    if (argument.kind == ArgumentClass::invalid) return UsageError{"Invalid option: " + text};
    if (argument.kind == ArgumentClass::endOfOptions) afterEndOfOptions = true;
    classified.push_back(std::move(argument));
  }
  return classified;
}

// A completion script request before the end-of-options marker
// outranks everything else on the line.
std::optional<CommandLineOutcome> completionRequestIn(
    const std::vector<Argument>& classified, const std::optional<std::string>& shellVariable) {
  // Runs before options are collected, so unknown options, a missing command or extra values do
  // not stop a completion request; only the first request counts.
  for (std::size_t index = 0; index < classified.size(); ++index) {
    const Argument& argument = classified[index];
    if (argument.kind != ArgumentClass::longOption || argument.name != kCompletionScriptOption) {
      continue;
    }
    std::optional<std::string> givenShell = argument.attachedValue;
    // A following value names the shell, so "--generate-completion-script zsh" works like "=zsh".
    if (!givenShell && index + 1 < classified.size() && isValue(classified[index + 1])) {
      givenShell = classified[index + 1].text;
    }
    return completionScriptRequest(givenShell, shellVariable);
  }
  return std::nullopt;
}

struct CollectedOptions {
  zunClientCLI command;  // all but `command` itself
  bool helpRequested = false;
  const Argument* firstUnmatched = nullptr;
  std::vector<std::string> values;  // in order, without those taken by --login-id
};

// Options left to right, then the values that are left.
std::variant<CollectedOptions, UsageError> collectOptions(const std::vector<Argument>& classified) {
  CollectedOptions collected;
  // Marks values consumed by --login-id so they count neither as the command nor as leftovers.
  std::vector<bool> takenAsOptionValue(classified.size(), false);
  const auto unmatched = [&](const Argument& argument) {
    // Only the first unknown option is kept; it is reported after help and command validation have
    // had their turn.
    if (collected.firstUnmatched == nullptr) collected.firstUnmatched = &argument;
  };

  for (std::size_t index = 0; index < classified.size(); ++index) {
    const Argument& argument = classified[index];
    switch (argument.kind) {
      case ArgumentClass::longOption:
        if (argument.name == kLoginIdOption) {
          if (argument.attachedValue) {
            collected.command.loginId = argument.attachedValue;
          } else if (index + 1 < classified.size() && isValue(classified[index + 1])) {
            collected.command.loginId = classified[index + 1].text;
            // The increment skips the consumed value in this loop.
            takenAsOptionValue[++index] = true;
          } else {
            return UsageError{missingValueMessage()};
          }
        } else if (argument.name == kAuthenticateFlag || argument.name == kHelpLongName) {
          // Checked before help is recorded, so "--help=x" is an error even though help outranks
          // later errors; "--help=" carries no value and is accepted.
          if (argument.attachedValue) {
            return UsageError{flagWithValueMessage("--" + argument.name, *argument.attachedValue)};
          }
          if (argument.name == kHelpLongName) {
            collected.helpRequested = true;
          } else {
            collected.command.authenticate = true;
          }
        } else {
          unmatched(argument);
        }
        break;
      case ArgumentClass::shortOption:
        // Only "-h" is known; any other single letter is unknown.
        if (argument.name.front() == kHelpShortName) {
          collected.helpRequested = true;
        } else {
          unmatched(argument);
        }
        break;
      case ArgumentClass::singleDashLong:
        if (argument.attachedValue) {
          // "-h=x" is an error, while other "-name=value" forms, such as "-login-id=x", are
          // unknown options.
          if (argument.name.size() == 1 && argument.name.front() == kHelpShortName) {
            return UsageError{flagWithValueMessage("-" + argument.name, *argument.attachedValue)};
          }
          unmatched(argument);
        } else if (argument.name.find(kHelpShortName) != std::string::npos) {
          // A group of short options: -h among them asks for help, and help
          // outranks the group's other, unknown, letters.
          collected.helpRequested = true;
        } else {
          // Reached only by names without the letter h; any h counts, so "-xh" and "-authenticate"
          // both ask for help.
          unmatched(argument);
        }
        break;
      case ArgumentClass::value:
      case ArgumentClass::endOfOptions:
      case ArgumentClass::invalid:
        break;
    }
  }

  // A second pass keeps the values in their original order, minus those consumed by --login-id.
  for (std::size_t index = 0; index < classified.size(); ++index) {
    if (isValue(classified[index]) && !takenAsOptionValue[index]) {
      collected.values.push_back(classified[index].text);
    }
  }
  return collected;
}

}  // namespace

// E.g. the bytes "a", E2 82, "b" give "a", one U+FFFD and "b"; well-formed input comes back byte
// for byte.
std::string argumentText(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  while (!bytes.empty()) {
    const LeadingCharacter character = leadingCharacter(bytes);
    if (character.wellFormed) {
      text.append(bytes.substr(0, character.length));
    } else {
      text += kReplacementCharacter;
    }
    bytes.remove_prefix(character.length);
  }
  return text;
}

CommandLineOutcome parseCommandLine(const std::vector<std::string>& arguments,
                                    const std::optional<std::string>& shellVariable) {
  // Matched before classification, which would otherwise report it as an invalid option.
  if (!arguments.empty() && arguments.front() == kCustomCompletionRequest) {
    return UsageError{"Internal error. Invalid state while parsing command-line arguments."};
  }

  auto classification = classifyAll(arguments);
  if (const auto* error = std::get_if<UsageError>(&classification)) return *error;
  const auto& classified = std::get<std::vector<Argument>>(classification);

  // Precedence so far: an invalid argument, then a completion request, then option errors from
  // collection.
  if (auto request = completionRequestIn(classified, shellVariable)) return *request;

  auto collection = collectOptions(classified);
  if (const auto* error = std::get_if<UsageError>(&collection)) return *error;
  CollectedOptions& collected = std::get<CollectedOptions>(collection);

  // Without a command, help wins; otherwise the error carries the help screen only when there were
  // no arguments at all.
  if (collected.values.empty()) {
    if (collected.helpRequested) return HelpRequest{};
    return UsageError{"Missing expected argument '<command>'", arguments.empty()};
  }
  zunClientCLI& command = collected.command;
  // The first value left is the command: in "--login-id x legacy-status", x is consumed and
  // legacy-status is the command.
  command.command = collected.values.front();

  // Help outranks a bad command, but not the errors found so far.
  if (const auto failure = command.validate()) {
    // E.g. "bogus --help" shows the help screen instead of "Unsupported command".
    if (collected.helpRequested) return HelpRequest{};
    return UsageError{failure->message};
  }
  // With a valid command, help still outranks unknown options and extra arguments.
  if (collected.helpRequested) return HelpRequest{};

  // Unknown options are reported only once the command itself is valid.
  if (collected.firstUnmatched != nullptr) {
    return UsageError{unknownOptionMessage(*collected.firstUnmatched)};
  }
  // E.g. "legacy-status a b" reports 'a' and 'b'.
  if (collected.values.size() > 1) {
    return UsageError{
        unexpectedArgumentsMessage({collected.values.begin() + 1, collected.values.end()})};
  }
  return command;
}

ProcessOutput render(const CommandLineOutcome& outcome, int width) {
  // Help and completion scripts go to standard output with status 0.
  if (std::holds_alternative<HelpRequest>(outcome)) return {helpScreen(width) + "\n", {}, 0};
  if (const auto* request = std::get_if<CompletionScriptRequest>(&outcome)) {
    return {completionScript(request->shell) + "\n", {}, 0};
  }
  // A runnable command here makes std::get throw bad_variant_access, hence the precondition.
  const auto& error = std::get<UsageError>(outcome);
  std::string text = "Error: " + error.message + "\n";
  // Only an empty command line gets the whole help screen; every other error gets the two usage
  // lines.
  if (error.followedByHelp) {
    text += "\n" + helpScreen(width) + "\n";
  } else {
    text += "Usage: " + synopsis() + "\n";
    text += "  See '" + std::string(kCommandName) + " --help' for more information.\n";
  }
  // Usage errors print to standard error only and exit with 64.
  return {{}, text, kUsageErrorStatus};
}

void commandLineMain(int argc, char** argv) {
  std::vector<std::string> arguments;
  // argv[0] is skipped, and each argument is cleaned to UTF-8 before parsing.
  for (int index = 1; index < argc; ++index) arguments.push_back(argumentText(argv[index]));
  std::optional<std::string> shellVariable;
  // An unset SHELL gives none; an empty one is present but detects no shell.
  if (const char* shell = std::getenv("SHELL")) shellVariable = shell;

  const CommandLineOutcome outcome = parseCommandLine(arguments, shellVariable);
  // run() never returns, so only the other outcomes reach render.
  if (const auto* command = std::get_if<zunClientCLI>(&outcome)) command->run();

  const ProcessOutput output = render(outcome, terminalWidth());
  StandardErrorOutputStream standardError;
  if (!output.standardError.empty()) standardError.write(output.standardError);
  // A help screen or completion script that did not arrive is no success: a
  // script redirecting it into a file must be able to tell.
  if (const auto failure = writeStandardOutput(output.standardOutput)) {
    standardError.write(outputFailureLine(*failure));
    standardError.write("\n");
    std::exit(1);
  }
  // Reached only when the write to standard output did not fail.
  std::exit(output.status);
}

}  // namespace zun::cli
