// The command-line layer: how each command line is read, which outcome it
// leads to, and the exact texts printed for help and usage errors.
#include "command_line.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "help_screen.h"
#include "support/help_screens.h"

namespace zun::cli {
namespace {

// Turns each outcome into one short line, so the table below can state the expected result as
// text.
std::string summary(const CommandLineOutcome& outcome) {
  if (const auto* command = std::get_if<zunClientCLI>(&outcome)) {
    return "run " + command->command + " login=" +
           (command->loginId ? "'" + *command->loginId + "'" : "none") +
           " auth=" + (command->authenticate ? "1" : "0");
  }
  // The help request carries nothing to print.
  if (std::holds_alternative<HelpRequest>(outcome)) return "help";
  if (const auto* request = std::get_if<CompletionScriptRequest>(&outcome)) {
    switch (request->shell) {
      case Shell::zsh:
        return "script zsh";
      case Shell::bash:
        return "script bash";
      case Shell::fish:
        return "script fish";
    }
  }
  // By elimination the outcome is a UsageError here. std::get would throw if it were anything
  // else.
  const auto& error = std::get<UsageError>(outcome);
  return (error.followedByHelp ? "error+help: " : "error: ") + error.message;
}

// The list of supported shells that follows every error about completion scripts.
constexpr const char* kShells = "\nPlease use --generate-completion-script=<shell> with one of:\n    zsh bash fish";

// Each case is parsed with the shell given in its third field as the SHELL value. The cases show
// that the first argument check runs before everything: options after "--" are plain values, help
// wins over unknown options, and a completion request is found before options are collected.
TEST(ParseCommandLine, Outcomes) {
  struct Case {
    std::vector<std::string> arguments;
    std::string expected;
    // The default names no supported shell, so a case that autodetects the shell must name its
    // own; std::nullopt stands for SHELL being unset.
    std::optional<std::string> shell = "/bin/sh";
  } cases[] = {
      // Commands that run.
      {{"legacy-status"}, "run legacy-status login=none auth=0"},
      {{"--login-id", "x", "legacy-status", "--authenticate"}, "run legacy-status login='x' auth=1"},
      {{"legacy-get-identity", "--login-id", ""}, "run legacy-get-identity login='' auth=0"},
      {{"legacy-get-identity", "--login-id=-abc"}, "run legacy-get-identity login='-abc' auth=0"},
      {{"legacy-get-identity", "--login-id", "-"}, "run legacy-get-identity login='-' auth=0"},
      {{"legacy-get-identity", "--login-id", "a", "--login-id=b"},
       "run legacy-get-identity login='b' auth=0"},
      {{"legacy-status", "--authenticate", "--authenticate="}, "run legacy-status login=none auth=1"},
      {{"--", "legacy-status"}, "run legacy-status login=none auth=0"},
      {{"legacy-status", "--"}, "run legacy-status login=none auth=0"},

      // Help.
      {{"-h"}, "help"},
      {{"--help"}, "help"},
      {{"legacy-status", "--help"}, "help"},
      {{"nonsense", "--help"}, "help"},
      {{"legacy-get-identity", "-h"}, "help"},
      {{"legacy-status", "-vh"}, "help"},
      {{"legacy-status", "--help", "extra", "--unknown"}, "help"},

      // Missing or wrong command.
      {{}, "error+help: Missing expected argument '<command>'"},
      {{"--authenticate"}, "error: Missing expected argument '<command>'"},
      {{"--login-id", "legacy-status"}, "error: Missing expected argument '<command>'"},
      {{"Legacy-Status"}, "error: Unsupported command: Legacy-Status"},
      {{"-"}, "error: Unsupported command: -"},
      {{""}, "error: Unsupported command: "},
      {{"--", "--help"}, "error: Unsupported command: --help"},
      {{"--", "--", "legacy-status"}, "error: Unsupported command: --"},
      {{"legacy-get-identity"}, "error: Command get-identity requires login id to be set"},
      {{"legacy-set-active-identity", "--authenticate"},
       "error: Command set-active-identity requires login id to be set"},

      // Option values.
      {{"--help", "--login-id"}, "error: Missing value for '--login-id <login-id>'"},
      {{"legacy-status", "--login-id="}, "error: Missing value for '--login-id <login-id>'"},
      {{"legacy-get-identity", "--login-id", "-abc"},
       "error: Missing value for '--login-id <login-id>'"},
      {{"legacy-get-identity", "--login-id", "--", "x"},
       "error: Missing value for '--login-id <login-id>'"},
      {{"legacy-status", "--authenticate=yes", "--help"},
       "error: The option '--authenticate' does not take any value, but 'yes' was specified."},
      {{"legacy-status", "--help=x"},
       "error: The option '--help' does not take any value, but 'x' was specified."},
      {{"legacy-status", "-h=x"},
       "error: The option '-h' does not take any value, but 'x' was specified."},

      // Options that match nothing, and suggestions.
      {{"legacy-status", "--authenticat"},
       "error: Unknown option '--authenticat'. Did you mean '--authenticate'?"},
      {{"legacy-status", "--login"}, "error: Unknown option '--login'. Did you mean '--login-id'?"},
      {{"legacy-status", "--logi"}, "error: Unknown option '--logi'"},
      // The distance counts characters, not their UTF-8 bytes.
      {{"legacy-status", "--login-\u00EF\u00F0"},
       "error: Unknown option '--login-\u00EF\u00F0'. Did you mean '--login-id'?"},
      {{"legacy-status", "--l\u00F6gin-\u00EF\u00F0"},
       "error: Unknown option '--l\u00F6gin-\u00EF\u00F0'. Did you mean '--login-id'?"},
      {{"legacy-status", "--l\u00F6g\u00EFn-\u00EF\u00F0"},
       "error: Unknown option '--l\u00F6g\u00EFn-\u00EF\u00F0'"},
      {{"legacy-status", "--\U0001F600uthenticate"},
       "error: Unknown option '--\U0001F600uthenticate'. Did you mean '--authenticate'?"},
      {{"legacy-status", "--Login-Id=x"},
       "error: Unknown option '--Login-Id'. Did you mean '--login-id'?"},
      {{"legacy-status", "-login-id"},
       "error: Unknown option '-login-id'. Did you mean '--login-id'?"},
      // Without "=", a one-dash word is also a group of letters, and its "h" asks for help.
      {{"legacy-status", "-authenticate"}, "help"},
      {{"legacy-status", "-x"}, "error: Unknown option '-x'"},
      {{"legacy-status", "-a"}, "error: Unknown option '-a'"},
      {{"legacy-status", "-\u00EF"}, "error: Unknown option '-\u00EF'"},
      {{"legacy-status", "-vx"}, "error: Unknown option '-vx'"},
      {{"legacy-status", "--version"}, "error: Unknown option '--version'"},
      {{"legacy-status", "extra", "-x", "--y"}, "error: Unknown option '-x'"},

      // Left-over values.
      {{"legacy-status", "a"}, "error: Unexpected argument 'a'"},
      {{"legacy-status", "a", "b"}, "error: 2 unexpected arguments: 'a', 'b'"},
      {{"legacy-status", "--", "--"}, "error: Unexpected argument '--'"},
      {{"legacy-status", "--", "--generate-completion-script"},
       "error: Unexpected argument '--generate-completion-script'"},

      // Invalid arguments win over everything after the first argument check.
      {{"---"}, "error: Invalid option: ---"},
      {{"legacy-status", "----"}, "error: Invalid option: ----"},
      {{"--help", "---x"}, "error: Invalid option: ---x"},
      {{"-=x"}, "error: Invalid option: -=x"},
      {{"legacy-status", "-="}, "error: Invalid option: -="},
      {{"legacy-status", "--", "---"}, "error: Unexpected argument '---'"},
      {{"---completion", "x"}, "error: Internal error. Invalid state while parsing command-line arguments."},
      {{"legacy-status", "---completion"}, "error: Invalid option: ---completion"},
      {{"---x", "--generate-completion-script", "bash"}, "error: Invalid option: ---x"},

      // Completion scripts.
      {{"legacy-status", "--generate-completion-script", "zsh"}, "script zsh"},
      {{"--generate-completion-script=fish", "--help"}, "script fish"},
      {{"--help", "--generate-completion-script", "bash"}, "script bash"},
      // Found before options are collected: --login-id never gets to miss its value.
      {{"legacy-status", "--login-id", "--generate-completion-script", "bash"}, "script bash"},
      {{"--generate-completion-script"}, "script bash", "/usr/bin/bash"},
      {{"--generate-completion-script"}, "script bash", "/bin/bash/"},
      {{"--generate-completion-script"}, "script fish", "fish"},
      {{"--generate-completion-script", "--", "zsh"}, "script bash", "/bin/bash"},
      // Only the two-dash spelling asks for a script; one dash is an option like any other.
      {{"legacy-status", "-generate-completion-script=zsh"},
       "error: Unknown option '-generate-completion-script'"},
      {{"--generate-completion-script"}, std::string("error: Can't autodetect a supported shell.") + kShells,
       std::nullopt},
      {{"--generate-completion-script"}, std::string("error: Can't autodetect a supported shell.") + kShells,
       "/usr/bin/tcsh"},
      {{"--generate-completion-script"}, std::string("error: Can't autodetect a supported shell.") + kShells,
       ""},
      {{"--generate-completion-script", "Bash"},
       std::string("error: Can't generate completion scripts for 'Bash'.") + kShells},
      {{"--generate-completion-script", ""},
       std::string("error: Can't generate completion scripts for ''.") + kShells},
  };
  for (const Case& c : cases) {
    std::string line;
    // Each argument is shown in brackets, so empty arguments and trailing spaces are visible in a
    // failure message.
    for (const std::string& argument : c.arguments) line += " [" + argument + "]";
    EXPECT_EQ(summary(parseCommandLine(c.arguments, c.shell)), c.expected) << "arguments:" << line;
  }
}

using test_support::kHelpAt40;
using test_support::kHelpAt80;

// Widths from 60 upward give the same 80-column layout, and 40 gives a narrower one; only the two
// texts from support/help_screens.h are compared.
TEST(HelpScreen, LaysOutForTheWidth) {
  EXPECT_EQ(helpScreen(80), kHelpAt80);
  EXPECT_EQ(helpScreen(200), kHelpAt80);
  EXPECT_EQ(helpScreen(60), kHelpAt80);  // "Should authentication be performed" just fits
  EXPECT_EQ(helpScreen(40), kHelpAt40);
}

// At width 20 a description no longer fits beside its option. Each word goes on its own line,
// indented to column 26, where the description starts: two spaces, the 14 letters of
// "--authenticate", then ten spaces.
TEST(HelpScreen, NarrowTerminalsGetOneWordPerLine) {
  const std::string screen = helpScreen(20);
  EXPECT_NE(screen.find("  --authenticate          Should\n"
                        "                          authentication\n"
                        "                          be\n"
                        "                          performed\n"),
            std::string::npos)
      << screen;
}

// Help and scripts get a trailing newline added to their text and exit with status 0.
TEST(Render, HelpAndScriptsGoToStandardOutput) {
  const ProcessOutput help = render(HelpRequest{}, 80);
  EXPECT_EQ(help.standardOutput, std::string(kHelpAt80) + "\n");
  EXPECT_EQ(help.standardError, "");
  EXPECT_EQ(help.status, 0);

  // The script printed is completionScript's own text for the shell, plus the newline.
  const ProcessOutput script = render(CompletionScriptRequest{Shell::bash}, 80);
  EXPECT_EQ(script.standardOutput, completionScript(Shell::bash) + "\n");
  EXPECT_EQ(script.status, 0);
}

// A usage error prints "Error: ", the message and the two usage lines on standard error, with
// status 64.
TEST(Render, UsageErrorsGoToStandardErrorWithStatus64) {
  const ProcessOutput error = render(UsageError{"Unexpected argument 'a'"}, 80);
  EXPECT_EQ(error.standardOutput, "");
  EXPECT_EQ(error.standardError,
            "Error: Unexpected argument 'a'\n"
            "Usage: zun-client-cli <command> [--login-id <login-id>] [--authenticate]\n"
            "  See 'zun-client-cli --help' for more information.\n");
  EXPECT_EQ(error.status, 64);

  // A message of several lines is passed through as it is; only its first line gets the "Error: "
  // prefix.
  const ProcessOutput twoLines = render(UsageError{"first\nsecond"}, 80);
  EXPECT_EQ(twoLines.standardError,
            "Error: first\nsecond\n"
            "Usage: zun-client-cli <command> [--login-id <login-id>] [--authenticate]\n"
            "  See 'zun-client-cli --help' for more information.\n");
}

// An empty command line is the only "error+help" outcome. The usage lines are replaced by a blank
// line and the full help screen at the given width, still on standard error with status 64.
TEST(Render, EmptyCommandLineShowsTheHelpScreenInsteadOfTheUsageLines) {
  const ProcessOutput error = render(parseCommandLine({}, std::nullopt), 40);
  EXPECT_EQ(error.standardOutput, "");
  EXPECT_EQ(error.standardError,
            "Error: Missing expected argument '<command>'\n\n" + std::string(kHelpAt40) + "\n");
  EXPECT_EQ(error.status, 64);
}

// Only defining lines are checked: each script's opening, the options it offers and its closing
// line.
TEST(CompletionScripts, CarryTheirDefiningLines) {
  const std::string bash = completionScript(Shell::bash);
  EXPECT_TRUE(bash.starts_with("#!/bin/bash\n\n_zun-client-cli() {\n")) << bash;
  // --login-id takes a value, so the bash script returns with no completion after it.
  EXPECT_NE(bash.find("    opts=\"--login-id --authenticate -h --help\"\n"), std::string::npos);
  EXPECT_NE(bash.find("        --login-id)\n            return\n"), std::string::npos);
  EXPECT_TRUE(bash.ends_with("\ncomplete -F _zun-client-cli zun-client-cli\n")) << bash;

  const std::string zsh = completionScript(Shell::zsh);
  // The zsh script begins with the "#compdef" line that zsh reads to tie the function to the
  // command.
  EXPECT_TRUE(zsh.starts_with("#compdef zun-client-cli\n"
                              "local context state state_descr line\n"
                              "_zun_client_cli_commandname=$words[1]\n"
                              "typeset -A opt_args\n"))
      << zsh;
  EXPECT_NE(zsh.find("        ':command:'\n"
                     "        '--login-id[The ZUN ID]:login-id:'\n"
                     "        '--authenticate[Should authentication be performed]'\n"
                     "        '(-h --help)'{-h,--help}'[Print help information.]'\n"),
            std::string::npos)
      << zsh;
  EXPECT_NE(zsh.find("    _arguments -w -s -S $args[@] && ret=0\n"), std::string::npos);
  EXPECT_NE(zsh.find("_custom_completion() {\n"), std::string::npos);
  EXPECT_TRUE(zsh.ends_with("\n_zun-client-cli\n")) << zsh;

  const std::string fish = completionScript(Shell::fish);
  EXPECT_TRUE(fish.starts_with("function __fish_zun-client-cli_using_command\n")) << fish;
  // The fish script ends with one "complete" line per option; "-r" marks --login-id as one that
  // needs a value.
  EXPECT_TRUE(fish.ends_with(
      "\ncomplete -c zun-client-cli -n '__fish_zun-client-cli_using_command zun-client-cli' -f -r "
      "-l login-id -d 'The ZUN ID'\n"
      "complete -c zun-client-cli -n '__fish_zun-client-cli_using_command zun-client-cli' -f "
      "-l authenticate -d 'Should authentication be performed'\n"))
      << fish;
  // No "help" appears anywhere in the fish script, so -h and --help are not offered there.
  EXPECT_EQ(fish.find("help"), std::string::npos);
}

// Arguments are bytes on this platform; the program reads them as UTF-8 text
// and replaces what is not, so that a login id always makes a valid request.
TEST(ArgumentText, ReplacesEachIllFormedSubpartOnce) {
  // Raw argument bytes and the UTF-8 text they must become.
  struct Case {
    std::string bytes;
    std::string text;
  } cases[] = {
      {"legacy-status", "legacy-status"},
      {"", ""},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"alice\xFF", "alice\xEF\xBF\xBD"},                   // the fuzzer's first find
      {"\x80\xBF", "\xEF\xBF\xBD\xEF\xBF\xBD"},             // lone continuation bytes
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},             // over-long form of "/"
      {"\xE0\x80\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // above U+10FFFF
      {"\xE2\x82x", "\xEF\xBF\xBDx"},                       // cut short: one replacement
      {"\xF0\x9F\x98", "\xEF\xBF\xBD"},                     // cut short at the end
      {"a\xC3", "a\xEF\xBF\xBD"},
  };
  // U+FFFD, encoded as EF BF BD, replaces each ill-formed subpart. After E2 82, the letter 'x'
  // cannot continue the sequence, so E2 82 becomes one replacement. After E0, only A0 to BF may
  // follow, so E0 80 AF is three subparts of one byte each, and gives three replacements.
  for (const Case& c : cases) EXPECT_EQ(argumentText(c.bytes), c.text) << c.bytes;
}

}  // namespace
}  // namespace zun::cli
