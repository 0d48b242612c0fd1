/*
 * Builds the bash, zsh and fish completion scripts from kCommandElements, and picks a shell by
 * name or from SHELL's last path component. Each script offers the table's options and flags, with
 * -h and --help added by hand where the script offers help; the command positional gets only zsh's
 * value placeholder and no candidates in bash or fish. Help texts are escaped for the shells'
 * single-quoted strings.
 */
#include "completion_scripts.h"

#include "command_elements.h"

namespace zun::cli {
namespace {

// Help texts go between single quotes in the zsh and fish scripts.
std::string zshQuoted(std::string_view text) {
  // A quote closes the string, adds an escaped quote and reopens, so "it's" becomes it'\''s.
  std::string quoted;
  for (const char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted;
}

std::string fishQuoted(std::string_view text) {
  std::string quoted;
  for (const char c : text) {
    // Backslash-escapes both quotes and backslashes, so "a\b" becomes a\\b.
    if (c == '\'' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted;
}

std::string bashScript() {
  std::string options;
  std::string optionsTakingValues;
  for (const CommandElement& element : kCommandElements) {
    // The command positional gets no candidates in bash.
    if (element.kind == ElementKind::positional) continue;
    options += "--" + std::string(element.name) + " ";
    // One case arm per option taking a value, so completing right after it returns no candidates.
    if (element.kind == ElementKind::option) {
      // The value is free text: offer nothing while it is being typed.
      optionsTakingValues += "        --" + std::string(element.name) +
                             ")\n"
                             "            return\n"
                             "        ;;\n";
    }
  }
  // -h and --help are not in the table, so they are appended by hand.
  options += "-h --help";

  return "#!/bin/bash\n"
         "\n"
         "_zun-client-cli() {\n"
         "    local cur prev opts\n"
         "    cur=\"${COMP_WORDS[COMP_CWORD]}\"\n"
         "    prev=\"${COMP_WORDS[COMP_CWORD-1]}\"\n"
         "    COMPREPLY=()\n"
         "    opts=\"" + options + "\"\n"
         "    if [[ $COMP_CWORD == \"1\" ]]; then\n"
         "        COMPREPLY=( $(compgen -W \"$opts\" -- \"$cur\") )\n"
         "        return\n"
         "    fi\n"
         "    case $prev in\n" +
         optionsTakingValues +
         "    esac\n"
         "    COMPREPLY=( $(compgen -W \"$opts\" -- \"$cur\") )\n"
         "}\n"
         "\n"
         "complete -F _zun-client-cli zun-client-cli\n";
}

std::string zshScript() {
  std::string arguments;
  for (const CommandElement& element : kCommandElements) {
    const std::string help = zshQuoted(element.help);
    switch (element.kind) {
      case ElementKind::positional:
        arguments += "        ':" + std::string(element.valueName) + ":'\n";
        break;
      case ElementKind::option:
        arguments += "        '--" + std::string(element.name) + "[" + help + "]:" +
                     std::string(element.valueName) + ":'\n";
        break;
      case ElementKind::flag:
        arguments += "        '--" + std::string(element.name) + "[" + help + "]'\n";
        break;
    }
  }
  // The help pair is added by hand, as the table lacks it.
  arguments += "        '(-h --help)'{-h,--help}'[Print help information.]'\n";

  return "#compdef zun-client-cli\n"
         "local context state state_descr line\n"
         "_zun_client_cli_commandname=$words[1]\n"
         "typeset -A opt_args\n"
         "\n"
         "_zun-client-cli() {\n"
         "    integer ret=1\n"
         "    local -a args\n"
         "    args+=(\n" +
         arguments +
         "    )\n"
         "    _arguments -w -s -S $args[@] && ret=0\n"
         "\n"
         "    return ret\n"
         "}\n"
         "\n"
         "_custom_completion() {\n"
         "    local completions=(\"${(@f)$($*)}\")\n"
         "    _describe '' completions\n"
         "}\n"
         "\n"
         "_zun-client-cli\n";
}

std::string fishScript() {
  std::string lines;
  for (const CommandElement& element : kCommandElements) {
    if (element.kind == ElementKind::positional) continue;
    // The condition holds only while the words typed so far are exactly "zun-client-cli"; -f turns
    // off file completion, and -r below marks options that need a value.
    lines += "complete -c zun-client-cli -n '__fish_zun-client-cli_using_command zun-client-cli' -f";
    if (element.kind == ElementKind::option) lines += " -r";
    lines += " -l " + std::string(element.name) + " -d '" + fishQuoted(element.help) + "'\n";
  }

  return "function __fish_zun-client-cli_using_command\n"
         "    set -l words (commandline -opc)\n"
         "    if test (count $words) -ne (count $argv)\n"
         "        return 1\n"
         "    end\n"
         "    for i in (seq (count $argv))\n"
         "        if test \"$words[$i]\" != \"$argv[$i]\"\n"
         "            return 1\n"
         "        end\n"
         "    end\n"
         "    return 0\n"
         "end\n" +
         lines;
}

}  // namespace

std::optional<Shell> shellNamed(std::string_view name) {
  if (name == "zsh") return Shell::zsh;
  if (name == "bash") return Shell::bash;
  if (name == "fish") return Shell::fish;
  return std::nullopt;
}

std::optional<Shell> shellFromVariable(std::string_view shellVariable) {
  while (!shellVariable.empty() && shellVariable.back() == '/') shellVariable.remove_suffix(1);
  const std::size_t slash = shellVariable.rfind('/');
  if (slash != std::string_view::npos) shellVariable.remove_prefix(slash + 1);
  if (shellVariable.empty()) return std::nullopt;
  return shellNamed(shellVariable);
}

std::string completionScript(Shell shell) {
  switch (shell) {
    case Shell::zsh:
      return zshScript();
    case Shell::bash:
      return bashScript();
    case Shell::fish:
      // fish leaves the switch so that a value outside the enum still returns a script.
      break;
  }
  return fishScript();
}

}  // namespace zun::cli
