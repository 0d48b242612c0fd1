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
  // setValue:forKey: stores value in the application's domain, keeping every
  // other key; the file is replaced atomically, and a malformed one is
  // replaced by a valid one. False when it cannot be written.
  bool setValue(const std::string& key, const PlistValue& value);

  const std::string& domain() const { return domain_; }

 private:
  std::string domain_;
};

}  // namespace zun::platform
