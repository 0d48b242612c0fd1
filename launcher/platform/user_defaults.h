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
    FileUnreadable,  // an existing file could not be read whole, and was left alone
    NotWritten,      // the directory or the file could not be written
  };
  // setValue:forKey: stores value in the application's domain. Every other
  // value of the file goes back exactly as it was, in the format the file
  // had (XML or binary; a new or empty file becomes binary). The file is
  // replaced atomically and keeps its permission bits (and its owner and
  // group where this user may give them); a symbolic link standing for it
  // stays, and the end of its chain is replaced. A file that may hold the
  // user's keys but cannot be read whole and written back unchanged (no
  // permission, not a regular file, not a property-list dictionary, a
  // format or value the library cannot read or write back, a dangling
  // link) is never written over.
  Outcome setValue(const std::string& key, const PlistValue& value);

  const std::string& domain() const { return domain_; }
  // The application domain's file.
  std::string filePath() const;

 private:
  std::string domain_;
};

}  // namespace zun::platform
