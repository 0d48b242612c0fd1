// Shell completion scripts for zun-client-cli. They complete the options (and,
// for bash and zsh, the help names) but offer no words for the command.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zun::cli {

enum class Shell { zsh, bash, fish };

// "zsh", "bash" or "fish", matched exactly.
std::optional<Shell> shellNamed(std::string_view name);

// The shell named by the last non-empty "/"-separated part of a SHELL value.
std::optional<Shell> shellFromVariable(std::string_view shellVariable);

// The whole script for `shell`, ending with the line feed of its last line.
std::string completionScript(Shell shell);

}  // namespace zun::cli
