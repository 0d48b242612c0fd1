#include <optional>
#include <string>
#include <vector>

#include "launcher.h"
#include "log.h"
#include "platform/bundle.h"
#include "platform/files.h"
#include "platform/notice.h"

namespace zun {
namespace {

constexpr const char* kDisplayError = "+[Launcher displayError:info1:info2:]";

// The top-level handler shows a dialog too, so nothing here may raise: a
// header or base directory of another type than text counts as absent
// (header) or as a place without a messages bundle (base directory).
std::optional<std::string> textValue(const platform::Bundle& bundle, std::string_view key) {
  const platform::PlistValue* value = bundle.value(key);
  if (!value || value->type() != platform::PlistValue::Type::Text) return std::nullopt;
  return value->asText();
}

// The messages bundle's text for key (the key itself when the bundle lacks
// it), or none when there is no messages bundle.
std::optional<std::string> messageText(const platform::Bundle& application, const std::string& key) {
  const platform::PlistValue* baseDir = application.value("kvn.baseDir");
  if (!baseDir) return application.localizedString(key);
  if (baseDir->type() != platform::PlistValue::Type::Text) return std::nullopt;
  std::string base = replaceOccurrences(baseDir->asText(), "$APP_PACKAGE", application.bundlePath());
  auto messages = platform::Bundle::atPath(
      platform::appendPathComponent(base, ".kolvane/Messages.bundle"));
  if (!messages) return std::nullopt;
  return messages->localizedString(key);
}

}  // namespace

void Launcher::displayError(const std::string& key) {
  displayError(key, std::nullopt, std::nullopt);
}

void Launcher::displayError(const std::string& key, const std::optional<std::string>& info) {
  displayError(key, info, std::nullopt);
}

void Launcher::displayError(const std::string& key, const std::optional<std::string>& info1,
                            const std::optional<std::string>& info2) {
  platform::Bundle application = platform::Bundle::main();
  std::optional<std::string> header = textValue(application, "CFBundleName");
  std::optional<std::string> text = messageText(application, key);
  if (!text) {
    alwaysLog("%s [Line %d] message %@ not found", {kDisplayError, __LINE__, key});
    return;
  }
  // A text shown without a first argument is not a format at all.
  if (info1) {
    std::vector<std::string> arguments{*info1};
    if (info2) arguments.push_back(*info2);
    text = formatMessage(*text, arguments);
  }
  platform::displayNotice(header, *text);
}

}  // namespace zun
