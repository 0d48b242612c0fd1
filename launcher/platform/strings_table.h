#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace zun::platform {

// A strings table: message keys to message texts, both UTF-8.
using StringsTable = std::map<std::string, std::string, std::less<>>;

// Parses the bytes of a .strings file. Accepted forms:
//  - old-style text: entries `"key" = "value";` (or `"key";`, whose value is
//    the key), quoted strings with the escapes \" \\ \n \t \r \a \b \f \v,
//    octal \ooo and \Uxxxx (UTF-16 units, surrogate pairs joined), unquoted
//    words of letters, digits and _$+/:.-, comments // and /* */, the whole
//    optionally in braces; encoded as UTF-8 (an initial BOM is skipped) or
//    UTF-16 with a byte-order mark;
//  - a property-list dictionary (XML or binary) whose text values are taken.
// Anything else, including a truncated or wrongly encoded file, is no table.
std::optional<StringsTable> parseStringsTable(std::string_view bytes);

}  // namespace zun::platform
