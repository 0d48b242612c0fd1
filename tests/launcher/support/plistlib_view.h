// Python's plistlib as a reader of property lists independent of libplist,
// for tests that check what a file holds without trusting the code under
// test (or the library it is built on) to read it.
#pragma once

#include <optional>
#include <string>
#include <utility>

namespace zun::test {

// Whether /usr/bin/python3 runs and can import plistlib. Asked once per
// process; tests that need plistlibView skip without it.
bool plistlibAvailable();

// The values of the property list at path as plistlib reads them, as one
// line of text (without its newline) that is equal for equal values:
//   dictionary  {'key': <value>, ...} with the keys sorted
//   list        [<value>, ...] in order
//   text        str 'a\rb' (Python's repr, so control characters show)
//   integer     int 5         real      real 0.1 (repr)
//   boolean     True, False   data      data 00ff (hex)
//   date        date 2001-01-01T00:00:00 (isoformat)
//   UID         UID(3)
// With setText = (key, text), the top-level dictionary has key set to text
// first, so that a file's values before a change, with the change applied,
// can be compared with the file's values after it; a top level that is no
// dictionary then gives "not a dictionary: " and its values. Key and text
// may hold any bytes (invalid UTF-8 shows as surrogate escapes).
// "unreadable: <exception class name>" when plistlib refuses the file
// (a missing file included). Throws std::runtime_error when python fails
// otherwise.
std::string plistlibView(const std::string& path,
                         const std::optional<std::pair<std::string, std::string>>& setText =
                             std::nullopt);

}  // namespace zun::test
