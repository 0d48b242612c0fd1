#include "platform/user_defaults.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "platform/bundle.h"
#include "platform/files.h"
#include "platform/strict_plist.h"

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

// The file that path stands for: path itself, or the end of the chain of
// symbolic links it starts, which is then replaced while the links stay (a
// user may keep the file among the dotfiles elsewhere). None for a link that
// leads nowhere and for a path that cannot be looked at.
std::optional<std::string> fileBehind(const std::string& path) {
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0) return errno == ENOENT ? std::optional(path) : std::nullopt;
  if (!S_ISLNK(info.st_mode)) return path;
  char* target = realpath(path.c_str(), nullptr);
  if (!target) return std::nullopt;
  std::string resolved = target;
  std::free(target);
  return resolved;
}

// Another program's write meanwhile makes the launcher start again from
// what it wrote; one that writes without end is left to it.
constexpr int kAttempts = 3;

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

UserDefaults::Result UserDefaults::setValue(const std::string& key, const PlistValue& value) {
  std::string directory = preferencesDirectory();
  std::error_code error;
  std::filesystem::create_directories(directory, error);
  if (!isDirectory(directory)) return {Outcome::NotWritten, directory + " cannot be made"};
  const auto leftAsItIs = [](const std::string& path, const std::string& why) {
    return Result{Outcome::LeftAsItIs, path + " " + why};
  };
  const StrictValue stored = strictValueOf(value);
  for (int attempt = 1;; ++attempt) {
    const std::optional<std::string> path = fileBehind(filePath());
    if (!path) return leftAsItIs(filePath(), "leads nowhere, or cannot be looked at");
    const FileContent content = readRegularFile(*path, kMaxPropertyListBytes);
    if (content.status == FileContent::Status::Unreadable)
      return leftAsItIs(*path, "cannot be read");
    // An empty file holds nothing to keep: it gains the key as a missing one
    // would, keeping its mode and links.
    StrictValue expected;
    if (!content.bytes.empty()) {
      StrictReading reading = readStrictly(content.bytes);
      if (!reading.value)
        return leftAsItIs(*path,
                          "holds what could not be written back as it is: " + reading.refusal);
      if (reading.value->kind != StrictValue::Kind::Dictionary)
        return leftAsItIs(*path, "holds no dictionary at its top level");
      expected = std::move(*reading.value);
    }
    // The launcher stores the same value on every launch; rewriting an
    // unchanged file would only cost a synced write and a rename each time.
    if (auto it = expected.entries.find(key); it != expected.entries.end() && it->second == stored)
      return {Outcome::Stored, {}};
    expected.entries.insert_or_assign(key, stored);

    std::optional<PropertyListTree> tree =
        content.bytes.empty() ? PropertyListTree::emptyDictionary(PropertyListTree::Format::Binary)
                              : PropertyListTree::parse(content.bytes);
    if (!tree || !tree->isDictionary()) return leftAsItIs(*path, "cannot be read by libplist");
    if (!tree->set(key, value)) return {Outcome::NotWritten, key + " cannot be stored as it is"};
    const std::optional<std::string> bytes = tree->serialize();
    if (!bytes) return leftAsItIs(*path, "would be too large once written");
    // Judged by the strict reader, not by libplist: what libplist reads
    // leniently or writes wrongly would pass its own reading.
    const StrictReading written = readStrictly(*bytes);
    if (!written.value) return leftAsItIs(*path, "would be written unreadably: " + written.refusal);
    if (const std::string where = firstDifference(expected, *written.value); !where.empty())
      return leftAsItIs(*path, "would read back otherwise once written, at " + where);

    switch (replaceFile(*path, *bytes, content.stamp)) {
      case Replacement::Done: return {Outcome::Stored, {}};
      case Replacement::OwnerNotKept:
        return leftAsItIs(*path, "belongs to another user, or to a group this user may not give");
      case Replacement::Failed: return {Outcome::NotWritten, *path + " cannot be written"};
      case Replacement::ChangedMeanwhile:
        if (attempt == kAttempts)
          return leftAsItIs(*path, "was written by another program each time");
        break;
    }
  }
}

}  // namespace zun::platform
