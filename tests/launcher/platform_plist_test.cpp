/*
 * Tests the launcher's property list reader against files libplist writes in XML and binary form,
 * then checks that malformed or damaged input reads as none. It then covers PlistValue's typed
 * getters and its boolValue and intValue conversions. binaryWithNulInUtf16 damages libplist's own
 * binary output in place, so the NUL unit is the only flaw in the list.
 */
#include "platform/plist.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/exception.h"
#include "support/bundle_fixture.h"
#include "support/temp_dir.h"

namespace zun::platform {
namespace {

using test::PlistFormat;

// Every entry must read back equal after a round trip in either format, so each key is a case the
// reader must carry: escaping, 64-bit integers, dates on both sides of the 32-bit range, raw
// bytes, nesting and an empty text.
PlistValue everyKind() {
  return PlistValue(PlistValue::Dictionary{
      {"text", "héllo <&>"},
      {"yes", true},
      {"no", false},
      {"int", 42},
      {"negative", -7},
      {"big", std::int64_t{1} << 40},
      {"real", 1.5},
      {"date", PlistValue::Date{86400}},
      // Beyond the 32-bit seconds of libplist's date getter and setter.
      {"date in 1900", PlistValue::Date{-3187296000}},
      {"date in 4001", PlistValue::Date{63113904000}},
      {"data", PlistValue::Data{0, 1, 2, 255}},
      {"list", PlistValue::List{"a", 1, PlistValue::List{}}},
      {"dict", PlistValue::Dictionary{{"JVMVersion", "11.0.2"}}},
      {"empty", ""},
  });
}

// The binary list libplist writes for value, with the code unit at `index`
// of its UTF-16 string `units` made U+0000. libplist stores a non-ASCII text
// as UTF-16 (marker 0x6n); the string is looked up by its marker and
// big-endian units so that, should libplist store it otherwise, the case
// fails loudly rather than pass on an unchanged list.
std::string binaryWithNulInUtf16(const PlistValue& value, std::u16string_view units,
                                 std::size_t index) {
  if (units.size() >= 0xF || index >= units.size())
    throw std::invalid_argument("the length would not fit in the marker, or no such unit");
  std::string bytes = test::plistBytes(value, PlistFormat::Binary);
  std::string stored(1, static_cast<char>(0x60 | units.size()));
  for (char16_t unit : units) {
    stored += static_cast<char>(unit >> 8);
    stored += static_cast<char>(unit & 0xFF);
  }
  const std::size_t at = bytes.find(stored);
  if (at == std::string::npos)
    throw std::runtime_error("libplist stored no such UTF-16 string");
  // Each unit takes two bytes after the one-byte marker, so for index 1 the bytes at at+3 and at+4
  // are zeroed, making the 'a' of "café" U+0000.
  bytes[at + 1 + 2 * index] = '\0';
  bytes[at + 2 + 2 * index] = '\0';
  return bytes;
}

TEST(PlistRead, XmlAndBinaryGiveTheSameValues) {
  for (PlistFormat format : {PlistFormat::Xml, PlistFormat::Binary}) {
    test::TempDir dir;
    test::writePlist(dir / "Info.plist", everyKind(), format);
    auto read = readPropertyList(dir / "Info.plist");
    ASSERT_TRUE(read) << test::formatName(format);
    EXPECT_EQ(*read, everyKind()) << test::formatName(format) << ": " << read->description();
  }
}

TEST(PlistRead, XmlLedByAByteOrderMarkReads) {
  std::string xml = "\xEF\xBB\xBF" + test::plistBytes(everyKind(), PlistFormat::Xml);
  EXPECT_EQ(parsePropertyList(xml), everyKind());
}

TEST(PlistRead, MalformedInputIsNone) {
  std::string valid = test::plistBytes(everyKind(), PlistFormat::Binary);
  std::string xml = test::plistBytes(everyKind(), PlistFormat::Xml);
  std::string deep = "<?xml version=\"1.0\"?><plist version=\"1.0\">";
  // The document is well formed, so only its five thousand levels of nesting can make the reading
  // none.
  for (int i = 0; i < 5000; ++i) deep += "<array>";
  for (int i = 0; i < 5000; ++i) deep += "</array>";
  deep += "</plist>";
  // A dictionary key holding a NUL character.
  std::string nulKey = test::plistBytes(PlistValue(PlistValue::Dictionary{{"aXb", 1}}), PlistFormat::Binary);
  // The binary list stores the ASCII key as its own bytes, so the byte after 'a' is the 'X', now
  // made NUL.
  nulKey[nulKey.find("aXb") + 1] = '\0';
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"text", "just some text"},
      {"truncated binary", valid.substr(0, valid.size() / 2)},
      {"binary without trailer", valid.substr(0, valid.size() - 20)},
      {"bare magic", "bplist00"},
      {"truncated XML", xml.substr(0, xml.size() / 2)},
      {"unclosed tags", "<?xml version=\"1.0\"?><plist><dict><key>a</key><string>b"},
      {"deep nesting", deep},
      {"NUL in key", nulKey},
      {"NUL in UTF-16 text",
       binaryWithNulInUtf16(PlistValue(PlistValue::Dictionary{{"k", "caf\u00e9"}}),
                            u"caf\u00e9", 1)},
      {"NUL in UTF-16 key",
       binaryWithNulInUtf16(PlistValue(PlistValue::Dictionary{{"cl\u00e9", 1}}),
                            u"cl\u00e9", 1)},
  };
  for (const auto& c : cases) EXPECT_FALSE(parsePropertyList(c.bytes)) << c.name;
  // No XML document holds a NUL character; the parser would cut the text.
  using namespace std::string_literals;
  for (const std::string& withNul : {"<plist><dict><key>k</key><string>a\0b</string></dict></plist>"s,
                                     "<plist><dict><key>a\0b</key><true/></dict></plist>"s})
    EXPECT_FALSE(parsePropertyList(withNul)) << withNul;

  test::TempDir dir;
  EXPECT_FALSE(readPropertyList(dir / "missing.plist"));
  // A path that exists but is a directory reads as none, just like a missing file.
  EXPECT_FALSE(readPropertyList(dir.path()));  // a directory
}

// A getter called on the wrong kind throws Exception with the name NSInvalidArgumentException and
// a reason naming both kinds; find on a text throws too.
TEST(PlistValue, ReadingAsAnotherTypeRaises) {
  PlistValue list(PlistValue::List{"a"});
  try {
    (void)list.asText();
    FAIL() << "nothing raised";
  } catch (const Exception& e) {
    EXPECT_EQ(e.name(), "NSInvalidArgumentException");
    EXPECT_EQ(e.reason(), "expected a text value but found a list");
  }
  PlistValue text("t");
  EXPECT_THROW((void)text.asList(), Exception);
  EXPECT_THROW((void)text.asDictionary(), Exception);
  EXPECT_THROW((void)text.find("key"), Exception);
  EXPECT_THROW((void)list.boolValue(), Exception);
  EXPECT_THROW((void)list.intValue(), Exception);
  EXPECT_THROW((void)PlistValue(PlistValue::Data{}).boolValue(), Exception);
}

TEST(PlistValue, BoolValueReadsLikeThePlatform) {
  // Texts read as the cases show: leading white space is skipped, then Y, y, T, t or a nonzero
  // digit after an optional sign gives true, and leading zeros are passed over, so "0y" and "007x"
  // are true while "000", "- 1" and "+-1" are false.
  struct Case {
    PlistValue value;
    bool expected;
  } cases[] = {
      {true, true}, {false, false}, {0, false}, {-3, true}, {0.0, false}, {0.25, true},
      {"YES", true}, {"yes", true}, {"true", true}, {"T", true}, {"  \t y", true},
      {"+1", true}, {"-1", true}, {"0009", true}, {"007x", true}, {"0", false},
      {"000", false}, {"NO", false}, {"false", false}, {"", false}, {"on", false},
      {"x1", false}, {"- 1", false}, {"+-1", false}, {"0y", true},
  };
  for (const auto& c : cases) EXPECT_EQ(c.value.boolValue(), c.expected) << c.value.description();
  EXPECT_FALSE(boolValue(nullptr));
  PlistValue yes("Y");
  EXPECT_TRUE(boolValue(&yes));
}

TEST(PlistValue, IntValueReadsLikeThePlatform) {
  // Integers beyond int32 clamp to INT32_MAX or INT32_MIN rather than wrap, and reals truncate
  // toward zero (2.9 gives 2, -2.9 gives -2). Texts take a leading signed number after white space
  // and ignore the rest, so "  -17abc" gives -17 and "abc" gives 0.
  struct Case {
    PlistValue value;
    std::int32_t expected;
  } cases[] = {
      {42, 42}, {std::int64_t{1} << 40, INT32_MAX}, {-(std::int64_t{1} << 40), INT32_MIN},
      {2.9, 2}, {-2.9, -2}, {1e30, INT32_MAX}, {true, 1}, {"  -17abc", -17}, {"+8", 8},
      {"abc", 0}, {"", 0}, {"99999999999999999999", INT32_MAX}, {"-99999999999", INT32_MIN},
  };
  for (const auto& c : cases) EXPECT_EQ(c.value.intValue(), c.expected) << c.value.description();
}

}  // namespace
}  // namespace zun::platform
