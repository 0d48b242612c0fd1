#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/plist.h"

namespace zun::platform {

// A property list's values as every conforming reader sees them, read from
// its bytes without libplist. Bytes that readers would take in different
// ways, or that a lenient reader takes where a strict one refuses, are
// refused with the reason: a rewrite is judged by this reading, so libplist
// cannot vouch for itself.
struct StrictValue {
  enum class Kind { Text, Boolean, Integer, Real, Date, Data, Uid, List, Dictionary };
  Kind kind = Kind::Dictionary;
  // Text: its UTF-8. Boolean: "true" or "false". Integer and Uid: the number
  // in decimal, without leading zeros or "+". Real, and Date as seconds since
  // 2001-01-01 UTC: the shortest text that reads back as the same double.
  // Data: the bytes.
  std::string atom;
  std::vector<StrictValue> items;              // List
  std::map<std::string, StrictValue> entries;  // Dictionary

  friend bool operator==(const StrictValue&, const StrictValue&) = default;
};

// The value, or why the bytes were refused (value empty, refusal not).
struct StrictReading {
  std::optional<StrictValue> value;
  std::string refusal;
};

// Reads XML (UTF-8, optionally led by a byte-order mark) or binary
// ("bplist00") property-list bytes. Refused besides malformed bytes: another
// declared encoding, an internal DTD subset, a date other than
// YYYY-MM-DDThh:mm:ssZ with years 0001 to 9999, an integer other than plain
// decimal digits or outside -2^63 to 2^64-1, a real that is not a plain
// finite decimal number, data that is not base64, a key twice in one
// dictionary, a text holding a NUL or (binary) a lone UTF-16 surrogate or an
// ASCII text above 127, sets and nulls, nesting deeper than 256 and more
// than 2^20 values.
StrictReading readStrictly(std::string_view bytes);

// The launcher's own value as such a reader would read it once written.
StrictValue strictValueOf(const PlistValue& value);

// Where two values first differ, as a path of keys and indexes ("outer/2");
// "(top level)" when the whole value does, "" when none.
std::string firstDifference(const StrictValue& a, const StrictValue& b);

}  // namespace zun::platform
