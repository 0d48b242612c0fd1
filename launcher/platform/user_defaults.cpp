#include "platform/user_defaults.h"

#include <filesystem>

#include "platform/bundle.h"
#include "platform/files.h"

namespace zun::platform {
namespace {

std::string preferencesDirectory() { return homeDirectory() + "/Library/Preferences"; }

// A domain names one file in the preferences directory and nothing else.
std::string fileNameOf(const std::string& domain) {
  std::string name = domain;
  for (char& c : name)
    if (c == '/' || c == '\0') c = '_';
  return name + ".plist";
}

PlistValue::Dictionary readDomain(const std::string& path) {
  auto value = readPropertyList(path);
  if (!value || value->type() != PlistValue::Type::Dictionary) return {};
  return value->asDictionary();
}

std::optional<PlistValue> lookUp(const std::string& path, const std::string& key) {
  PlistValue::Dictionary values = readDomain(path);
  auto it = values.find(key);
  if (it == values.end()) return std::nullopt;
  return it->second;
}

}  // namespace

UserDefaults UserDefaults::standard() {
  Bundle main = Bundle::main();
  if (auto id = main.identifier(); id && !id->empty()) return UserDefaults(*id);
  std::string name = program_invocation_short_name;
  return UserDefaults(name.empty() ? "zun-client" : name);
}

UserDefaults::UserDefaults(std::string domain) : domain_(std::move(domain)) {}

std::optional<PlistValue> UserDefaults::object(const std::string& key) const {
  if (auto value = lookUp(filePath(), key)) return value;
  return lookUp(preferencesDirectory() + "/.GlobalPreferences.plist", key);
}

std::string UserDefaults::filePath() const {
  return preferencesDirectory() + "/" + fileNameOf(domain_);
}

UserDefaults::Outcome UserDefaults::setValue(const std::string& key, const PlistValue& value) {
  std::string directory = preferencesDirectory();
  std::error_code error;
  std::filesystem::create_directories(directory, error);
  if (!isDirectory(directory)) return Outcome::NotWritten;
  const std::string path = filePath();
  PropertyListFile file = readPropertyListFile(path);
  if (file.status == FileContent::Status::Unreadable) return Outcome::FileUnreadable;
  PlistValue::Dictionary values;
  if (file.value && file.value->type() == PlistValue::Type::Dictionary)
    values = file.value->asDictionary();
  // The launcher stores the same value on every launch; rewriting an
  // unchanged file would only cost a synced write and a rename each time.
  if (auto it = values.find(key); it != values.end() && it->second == value)
    return Outcome::Stored;
  values.insert_or_assign(key, value);
  return writePropertyList(path, PlistValue(std::move(values))) ? Outcome::Stored
                                                                : Outcome::NotWritten;
}

}  // namespace zun::platform
