/*
 * Checks that parseStringsTable gives one table from a strings file in UTF-8 or in UTF-16 with a
 * byte-order mark, wrapped in braces, or held in an XML or binary property list, and that
 * malformed input gives none.
 */
#include "platform/strings_table.h"

#include <gtest/gtest.h>

#include "support/bundle_fixture.h"

namespace zun::platform {
namespace {

using test::PlistFormat;

// The decoded values in kExpected show the escapes: \U takes four hex digits, and a surrogate pair
// becomes one four-byte UTF-8 character, while \101 is octal for 'A'. The line comment is skipped
// though it looks like an entry, and a key alone maps to itself.
const char kOldStyle[] =
    "/* Dialog texts */\n"
    "\"AppleJavaMinVersionError\" = \"Java %@ is needed by \\\"%@\\\".\";\n"
    "// A line comment with \"quotes\" = \"x\";\n"
    "\"tirsel.InternalError\"=\"Internal error:\\n%@\\t\\U00e9\\UD83D\\UDE00 \\101\";\n"
    "NonWritablePackDir = read/only-dir;\n"
    "\"SelfNamed\";\n";

const StringsTable kExpected = {
    {"AppleJavaMinVersionError", "Java %@ is needed by \"%@\"."},
    {"tirsel.InternalError", "Internal error:\n%@\t\xC3\xA9\xF0\x9F\x98\x80 A"},
    {"NonWritablePackDir", "read/only-dir"},
    {"SelfNamed", "SelfNamed"},
};

PlistValue expectedAsPlist() {
  PlistValue::Dictionary dictionary;
  for (const auto& [key, value] : kExpected) dictionary.emplace(key, value);
  dictionary.emplace("NotAText", 5);  // skipped: only texts are messages
  return PlistValue(dictionary);
}

TEST(StringsTable, EveryEncodingAndFormGivesTheSameTable) {
  std::string text = kOldStyle;
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"UTF-8", text},
      {"UTF-8 with BOM", "\xEF\xBB\xBF" + text},
      {"UTF-16LE with BOM", test::utf16WithBom(text, false)},
      {"UTF-16BE with BOM", test::utf16WithBom(text, true)},
      {"in braces", "{\n" + text + "}\n"},
      {"XML property list", test::plistBytes(expectedAsPlist(), PlistFormat::Xml)},
      {"binary property list", test::plistBytes(expectedAsPlist(), PlistFormat::Binary)},
  };
  for (const auto& c : cases) {
    auto table = parseStringsTable(c.bytes);
    ASSERT_TRUE(table) << c.name;
    EXPECT_EQ(*table, kExpected) << c.name;
  }
  // Empty input, or input holding only comments, gives an empty table rather than none.
  EXPECT_EQ(parseStringsTable(""), StringsTable{});
  EXPECT_EQ(parseStringsTable("// only a comment\n"), StringsTable{});
}

TEST(StringsTable, MalformedFileIsNoTable) {
  using namespace std::literals;
  // Besides syntax errors, an XML list whose top is an array rather than a dictionary is refused,
  // as is a bplist00 header followed by bytes that are no binary list.
  std::string_view cases[] = {
      "\"a\" = \"b\""sv,           // no semicolon
      "\"a\" = \"b;",              // unterminated string
      "\"a\" = ;",                 // no value
      "= \"b\";",                  // no key
      "\"a\" \"b\";",              // no equals sign
      "/* unterminated comment",
      "{ \"a\" = \"b\";",          // unclosed brace
      "\"a\" = \"b\"; }",          // stray brace
      "\"a\" = \"\\UD800\";",      // lone surrogate
      "\"a\" = \"\\U12\";",        // short escape
      "\"caf\xE9\" = \"x\";",      // not UTF-8
      "\xFF\xFE\x00"sv,            // odd UTF-16 length
      "\xFF\xFE\x00\xD8"sv,        // UTF-16 lone surrogate
      "<?xml version=\"1.0\"?><plist><array><string>a</string></array></plist>",
      "bplist00garbage",
  };
  for (std::string_view bytes : cases) EXPECT_FALSE(parseStringsTable(bytes)) << bytes;
}

}  // namespace
}  // namespace zun::platform
