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
  std::string directory = preferencesDirectory();
  if (auto value = lookUp(directory + "/" + fileNameOf(domain_), key)) return value;
  return lookUp(directory + "/.GlobalPreferences.plist", key);
}

bool UserDefaults::setValue(const std::string& key, const PlistValue& value) {
  std::string directory = preferencesDirectory();
  std::error_code error;
  std::filesystem::create_directories(directory, error);
  if (!isDirectory(directory)) return false;
  std::string path = directory + "/" + fileNameOf(domain_);
  PlistValue::Dictionary values = readDomain(path);
  // The launcher stores the same value on every launch; rewriting an
  // unchanged file would only cost a synced write and a rename each time.
  if (auto it = values.find(key); it != values.end() && it->second == value) return true;
  values.insert_or_assign(key, value);
  return writePropertyList(path, PlistValue(std::move(values)));
}

}  // namespace zun::platform
