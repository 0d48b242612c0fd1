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
  // What setValue did, and why not when it stored nothing.
  enum class Outcome {
    Stored,      // the file holds the value (also when it held it already)
    LeftAsItIs,  // the file was there and stays byte for byte as it was
    NotWritten,  // the directory or the file could not be written
  };
  struct Result {
    Outcome outcome;
    std::string reason;  // "PATH cannot be read", ...; empty when Stored
  };
  // setValue:forKey: stores value in the application's domain, in the
  // file's own format (XML or binary; a new or empty file becomes binary).
  // The file is rewritten only when what it then holds, read strictly and
  // without libplist, is every value it held before, exactly, with key set
  // to value: a file that cannot be carried whole (unreadable, not a
  // property-list dictionary, a value libplist would read or write
  // otherwise than every reader) is left as it is. The new file replaces the
  // old in one step, keeps its owner, group and permission bits (a file this
  // user cannot give back to its owner is another user's, and left alone),
  // and takes the place of the end of a chain of symbolic links, which stay.
  // When another program writes the file meanwhile, the value is stored
  // afresh into what it wrote, a few times at most.
  Result setValue(const std::string& key, const PlistValue& value);

  const std::string& domain() const { return domain_; }
  // The application domain's file.
  std::string filePath() const;

 private:
  std::string domain_;
};

}  // namespace zun::platform
