#pragma once

#include <optional>
#include <string>

#include "platform/plist.h"

namespace zun::platform {

// NSUserDefaults standardUserDefaults: the application's domain is the main
// bundle's CFBundleIdentifier (the executable's name when it has none),
// stored in $HOME/Library/Preferences/<domain>.plist; reads fall back to
// $HOME/Library/Preferences/.GlobalPreferences.plist.
class UserDefaults {
 public:
  static UserDefaults standard();
  explicit UserDefaults(std::string domain);

  // objectForKey: the application's value, else the global one, else none.
  // A missing or malformed file reads as empty.
  std::optional<PlistValue> object(const std::string& key) const;
  // What setValue did.
  enum class Outcome {
    Stored,          // the file holds the value (also when it held it already)
    FileUnreadable,  // an existing file could not be read, and was left alone
    NotWritten,      // the directory or the file could not be written
  };
  // setValue:forKey: stores value in the application's domain, keeping every
  // other key; the file is replaced atomically, and one that is not a
  // property-list dictionary is replaced by a valid one. A file that is there
  // but cannot be read (no permission, an I/O error, not a regular file) may
  // hold keys of the user's, so it is never written over.
  Outcome setValue(const std::string& key, const PlistValue& value);

  const std::string& domain() const { return domain_; }
  // The application domain's file.
  std::string filePath() const;

 private:
  std::string domain_;
};

}  // namespace zun::platform
