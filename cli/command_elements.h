// The command's inputs as the command line presents them: the one table that
// the synopsis, the help screen and the completion scripts are drawn from.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace zun::cli {

// The name the command goes by in every text, whatever path started it.
inline constexpr std::string_view kCommandName = "zun-client-cli";

enum class ElementKind {
  positional,  // a plain argument, shown as <valueName>
  option,      // --name followed by one value
  flag,        // --name alone
};

struct CommandElement {
  ElementKind kind;
  std::string_view name;       // long name without dashes (empty for positionals)
  std::string_view valueName;  // for positionals and options
  std::string_view help;
  bool optional;
};

// In declaration order, which is also their order in every text.
inline constexpr std::array<CommandElement, 3> kCommandElements = {{
    {ElementKind::positional, "", "command", "The command to issue", false},
    {ElementKind::option, "login-id", "login-id", "The ZUN ID", true},
    {ElementKind::flag, "authenticate", "", "Should authentication be performed", true},
}};

// "zun-client-cli <command> [--login-id <login-id>] [--authenticate]".
std::string synopsis();

// How an element is labelled in the help screen, e.g. "--login-id <login-id>".
std::string helpLabel(const CommandElement& element);

}  // namespace zun::cli
