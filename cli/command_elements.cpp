/*
 * Derives the help labels and the one-line synopsis from kCommandElements, so both follow the
 * table's order and content.
 */
#include "command_elements.h"

namespace zun::cli {

std::string helpLabel(const CommandElement& element) {
  switch (element.kind) {
    case ElementKind::positional:
      return "<" + std::string(element.valueName) + ">";
    case ElementKind::option:
      return "--" + std::string(element.name) + " <" + std::string(element.valueName) + ">";
    case ElementKind::flag:
      break;
  }
  return "--" + std::string(element.name);
}

std::string synopsis() {
  std::string text(kCommandName);
  for (const CommandElement& element : kCommandElements) {
    const std::string word = helpLabel(element);
    text += ' ';
    // Optional elements get brackets, e.g. "[--authenticate]", required ones appear bare.
    text += element.optional ? "[" + word + "]" : word;
  }
  return text;
}

}  // namespace zun::cli
