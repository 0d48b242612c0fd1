/*
 * Tests readStrictly, which reads XML or binary property lists into StrictValue trees and refuses,
 * with a stated reason, any input that different readers would take differently. Each case turns a
 * reading into one line through shown and readOf, so an expectation names both the kind and the
 * value, or else the refusal. binaryList builds minimal binary lists from raw object bytes, which
 * lets cases reach encodings no writer would produce. The last test checks firstDifference, which
 * names the path where two values part, and strictValueOf, which maps a PlistValue to the same
 * tree.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/strict_plist.h"

namespace zun::platform {
namespace {

using namespace std::string_literals;
using Kind = StrictValue::Kind;

// One line per value, with its kind, so that a case states what is read.
std::string shown(const StrictValue& value) {
  // Each scalar keeps its value in atom as text, which the expectations show normalized:
  // <integer>+007</integer> gives "7", and <real>1e3</real> gives "1000".
  switch (value.kind) {
    case Kind::Text: return "str \"" + value.atom + "\"";
    case Kind::Boolean: return value.atom;
    case Kind::Integer: return "int " + value.atom;
    case Kind::Real: return "real " + value.atom;
    case Kind::Date: return "date " + value.atom;
    case Kind::Uid: return "uid " + value.atom;
    case Kind::Data: {
      std::string hex = "data ";
      // Data prints as two lowercase hex digits per byte, high nibble first, so the bytes 0, 1, 2
      // and 255 give 000102ff.
      for (unsigned char c : value.atom)
        hex += "0123456789abcdef"[c >> 4], hex += "0123456789abcdef"[c & 0xF];
      return hex;
    }
    case Kind::List: {
      std::string text = "[";
      for (const StrictValue& item : value.items)
        text += (text.size() > 1 ? ", " : "") + shown(item);
      return text + "]";
    }
    case Kind::Dictionary: {
      std::string text = "{";
      for (const auto& [key, item] : value.entries)
        text += (text.size() > 1 ? ", " : "") + key + ": " + shown(item);
      return text + "}";
    }
  }
  return "?";
}

// What the reader makes of bytes: the value shown, or "refused: REASON".
std::string readOf(std::string_view bytes) {
  StrictReading reading = readStrictly(bytes);
  // A reading holds either a value or a refusal reason; readOf folds both into one string that
  // cases compare.
  return reading.value ? shown(*reading.value) : "refused: " + reading.refusal;
}

// Wraps a value in the usual declaration, document type and plist element, so each case spells out
// only what it tests.
std::string inPlist(const std::string& value) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
         "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
         "<plist version=\"1.0\">" +
         value + "</plist>\n";
}

TEST(StrictPlistTest, XmlIsReadAsEveryReaderReadsIt) {
  const struct {
    std::string value;  // inside <plist>
    std::string read;
  } cases[] = {
      {"<string>a\r\nb\rc&#13;d&#xA;</string>", "str \"a\nb\nc\rd\n\""},
      {"<string>&lt;&gt;&amp;&quot;&apos;&#65;&#x1F600;</string>",
       "str \"<>&\"'A\xF0\x9F\x98\x80\""},
      {"<string>a<!-- c -->b<![CDATA[<c>&amp;]]></string>", "str \"ab<c>&amp;\""},
      {"<string/>", "str \"\""},
      {"<dict><!-- c --><key>k</key> <!-- c --> <true/><key/><false></false></dict>",
       "{: false, k: true}"},
      {"<array><dict/><array/><data/></array>", "[{}, [], data ]"},
      {"<array><integer>+007</integer><integer>-0</integer><integer>18446744073709551615</integer>"
       "<integer>-9223372036854775808</integer></array>",
       "[int 7, int 0, int 18446744073709551615, int -9223372036854775808]"},
      {"<array><real>1e3</real><real>.5</real><real>-2.</real><real>+1.5E-3</real><real>-0.0</"
       "real></array>",
       "[real 1000, real 0.5, real -2, real 0.0015, real -0]"},
      {"<array><date>2001-01-01T00:00:00Z</date><date>0001-01-01T00:00:00Z</date>"
       "<date>2000-02-29T23:59:59Z</date><date>9999-12-31T23:59:59Z</date></array>",
       "[date 0, date -63113904000, date -26438401, date 252423993599]"},
      {"<data>\n\tAAEC\n\t/w==\n</data>", "data 000102ff"},
  };
  // Dates count seconds from 2001-01-01T00:00:00Z, which reads as date 0, and 0001-01-01 lies
  // 63113904000 seconds earlier. Raw line ends become \n as XML requires, while &#13; keeps a
  // carriage return. CDATA content is taken literally, so its &amp; stays.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(readOf(inPlist(c.value)), c.read);
  }
  // A byte-order mark, and no declaration at all.
  EXPECT_EQ(readOf("\xEF\xBB\xBF<plist><true/></plist>"), "true");
  // Single-quoted attributes and a lowercase encoding name are accepted.
  EXPECT_EQ(readOf("<?xml version='1.0' encoding='utf-8'?><plist><dict/></plist>"), "{}");
}

// Whatever some reader takes otherwise than another, or libplist otherwise
// than the rest.
TEST(StrictPlistTest, XmlThatReadersTakeApartIsRefused) {
  // 258 open arrays exceed the depth limit of 256; they are never closed, so the expected refusal
  // shows the depth check firing before the missing end tags are noticed.
  std::string deep;
  for (int i = 0; i < 258; ++i) deep += "<array>";
  // Each refusal is compared as exact text, so rewording a reason means changing its case here.
  const struct {
    std::string document;
    std::string refusal;
  } cases[] = {
      {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><plist><string>caf\xE9</string></plist>",
       "the encoding \"ISO-8859-1\", not UTF-8"},
      {inPlist("<string>caf\xE9</string>"), "not UTF-8"},
      {"<?xml version=\"1.0\"?><!DOCTYPE plist [<!ENTITY e "
       "\"x\">]><plist><string>&e;</string></plist>",
       "declarations of its own in the document type"},
      {inPlist("<string>&e;</string>"), "the reference &e;"},
      {inPlist("<string>a&;b</string>"), "the reference &;"},
      {inPlist("<string>&#;&#x;</string>"), "the reference &#;"},
      {inPlist("<string>&#0;</string>"), "the reference &#0;"},
      {inPlist("<string>&#xD800;</string>"), "the reference &#xD800;"},
      {inPlist("<string>a\x01</string>"), "a control character"},
      {inPlist("<string>a\xEF\xBF\xBF</string>"), "a character that XML does not allow"},
      {inPlist("<string>a]]>b</string>"), "\"]]>\" in a text"},
      {inPlist("<integer></integer>"), "the integer \"\""},
      {inPlist("<integer>12abc</integer>"), "the integer \"12abc\""},
      {inPlist("<integer> 5</integer>"), "the integer \" 5\""},
      {inPlist("<integer>0x10</integer>"), "the integer \"0x10\""},
      {inPlist("<integer>18446744073709551616</integer>"), "the integer \"18446744073709551616\""},
      {inPlist("<integer>-9223372036854775809</integer>"), "the integer \"-9223372036854775809\""},
      {inPlist("<real>abc</real>"), "the real \"abc\""},
      {inPlist("<real>inf</real>"), "the real \"inf\""},
      {inPlist("<real>1e400</real>"), "the real \"1e400\""},
      {inPlist("<real>.</real>"), "the real \".\""},
      {inPlist("<date>2020-05Z</date>"), "the date \"2020-05Z\""},
      {inPlist("<date>2020-05-01T12:00:00.5Z</date>"), "the date \"2020-05-01T12:00:00.5Z\""},
      {inPlist("<date>0000-01-01T00:00:00Z</date>"), "the date \"0000-01-01T00:00:00Z\""},
      {inPlist("<date>2001-02-29T00:00:00Z</date>"), "the date \"2001-02-29T00:00:00Z\""},
      {inPlist("<date>2001-01-01T24:00:00Z</date>"), "the date \"2001-01-01T24:00:00Z\""},
      {inPlist("<data>!!!notbase64</data>"), "data that is not base64"},
      {inPlist("<data>QQ=</data>"), "data that is not base64"},
      {inPlist("<data>Q===</data>"), "data that is not base64"},
      {inPlist("<dict><key>k</key><true/><key>k</key><false/></dict>"), "the key \"k\" twice"},
      {inPlist("<dict><key>k</key></dict>"), "a key without its value"},
      {inPlist("<dict><true/></dict>"), "a value without its key"},
      {inPlist("<null/>"), "the element <null>"},
      {inPlist("<string>a<b/></string>"), "markup inside <string>"},
      {inPlist("<?pi x?><true/>"), "a processing instruction"},
      {inPlist("<true/><true/>"), "an unclosed <plist>"},
      {inPlist("<array></dict>"), "<array> closed by </dict>"},
      {inPlist("<true/>") + "<true/>", "more than one value"},
      {"<dict/>", "no <plist> holding one value"},
      {"", "text where an element belongs"},
      {inPlist(deep), "nesting deeper than 256"},
  };
  for (const auto& c : cases) {
    // The trace keeps only the first 200 bytes so the deep case stays readable.
    SCOPED_TRACE(c.document.substr(0, 200));
    EXPECT_EQ(readOf(c.document), "refused: " + c.refusal);
  }
}

// A binary list of the given objects (the first is the top one) with
// one-byte references and offsets.
std::string binaryList(const std::vector<std::string>& objects) {
  // Each offset is the object's position from the start of the list, stored as one byte, so a list
  // built here must stay under 256 bytes for its offsets to be right.
  std::string list = "bplist00";
  std::string offsets;
  for (const std::string& object : objects) {
    offsets += static_cast<char>(list.size());
    list += object;
  }
  const std::size_t table = list.size();
  list += offsets;
  // The trailer has six unused bytes, then an offset size of 1 and a reference size of 1, then
  // three big-endian 64-bit fields: the object count, the top object 0 and the position of the
  // offset table.
  list += std::string(6, '\0') + "\x01\x01"s;
  for (std::uint64_t field :
       {std::uint64_t{objects.size()}, std::uint64_t{0}, std::uint64_t{table}})
    for (int shift = 56; shift >= 0; shift -= 8) list += static_cast<char>(field >> shift & 0xFF);
  return list;
}

TEST(StrictPlistTest, BinaryIsReadAsEveryReaderReadsIt) {
  std::string sevens;
  // Sixteen bytes of 7 print as "07" sixteen times.
  for (int i = 0; i < 16; ++i) sevens += "07";
  const struct {
    const char* name;
    std::vector<std::string> objects;
    std::string read;
  } cases[] = {
      {"dictionary",
       {"\xD2\x01\x02\x03\x04"s, "\x51k", "\x51l", "\x10\x05", "\x09"},
       "{k: int 5, l: true}"},
      {"integers",
       {"\xA5\x01\x02\x03\x04\x05"s, "\x11\xFF\xFF", "\x13\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF",
        "\x14" + std::string(8, '\0') + std::string(8, '\xFF'),
        "\x14" + std::string(8, '\xFF') + "\x80" + std::string(7, '\0'), "\x12\xFF\xFF\xFF\xFF"},
       "[int 65535, int -1, int 18446744073709551615, int -9223372036854775808, int 4294967295]"},
      {"reals and dates",
       {"\xA3\x01\x02\x03"s, "\x22\x3F\xC0\x00\x00"s, "\x23\x3F\xB9\x99\x99\x99\x99\x99\x9A",
        "\x33\xC2\x2D\x63\xC3\x7F\x00\x00\x00"s},
       "[real 1.5, real 0.1, date -63113904000]"},
      {"texts",
       {"\xA3\x01\x02\x03"s, "\x62\xD8\x3D\xDE\x00"s, "\x63\x00h\x00\xE9\x00!"s, "\x50"},
       "[str \"\xF0\x9F\x98\x80\", str \"h\xC3\xA9!\", str \"\"]"},
      {"data with a long count", {"\x4F\x10\x10" + std::string(16, '\x07')}, "data " + sevens},
      {"a shared object", {"\xA2\x01\x01"s, "\x51x"}, "[str \"x\", str \"x\"]"},
      {"UID", {"\x80\x05"s}, "uid 5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(readOf(binaryList(c.objects)), c.read);
  }
}

TEST(StrictPlistTest, BinaryThatReadersTakeApartIsRefused) {
  std::string truncated = binaryList({"\x09"});
  // One object sits at byte 8 and the one-byte offset table at byte 9; erasing byte 9 removes that
  // table, so the position the trailer gives for it now holds the trailer's own first byte.
  truncated.erase(9, 1);
  // A list holding itself ends with the depth refusal, so cycles are stopped by the depth limit. A
  // reference past the object count gets a refusal of its own.
  const struct {
    const char* name;
    std::string bytes;
    std::string refusal;
  } cases[] = {
      {"an integer of 128 bits",
       binaryList({"\x14\x00\x00\x00\x00\x00\x00\x00\x01"s + std::string(8, '\0')}),
       "an integer beyond 64 bits"},
      {"a UTF-16 text holding NUL", binaryList({"\x62\x00h\x00\x00"s}),
       "a UTF-16 text holding NUL or a lone surrogate"},
      {"a lone surrogate", binaryList({"\x61\xD8\x3D"s}),
       "a UTF-16 text holding NUL or a lone surrogate"},
      {"an ASCII text above 127",
       binaryList({"\x54"
                   "caf\xE9"s}),
       "an ASCII text holding NUL or a byte above 127"},
      {"an ASCII text holding NUL",
       binaryList({"\x52"
                   "a\0"s}),
       "an ASCII text holding NUL or a byte above 127"},
      {"a key twice", binaryList({"\xD2\x01\x01\x02\x02"s, "\x51k", "\x09"}),
       "the key \"k\" twice"},
      {"a key that is no text", binaryList({"\xD1\x01\x01"s, "\x10\x01"}),
       "a key that is not a text"},
      {"a list holding itself", binaryList({"\xA1\x00"s}), "nesting deeper than 256"},
      {"a set", binaryList({"\xC1\x01"s, "\x09"}), "an object of type 12"},
      {"null", binaryList({"\x00"s}), "a null object"},
      {"a reference to no object", binaryList({"\xA1\x05"s}), "a reference to no object"},
      {"a truncated text",
       binaryList({"\x5F\x10\x40"s
                   "abc"}),
       "a truncated text or data"},
      {"a moved trailer", truncated, "a malformed binary trailer"},
      {"only a header", "bplist00", "a truncated binary list"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every refusal carries the "refused: " prefix that readOf adds.
    EXPECT_EQ(readOf(c.bytes), "refused: " + c.refusal);
  }
}

// firstDifference gives "" for equal values and otherwise a slash-joined path of keys and list
// indices: a changed second item of k gives "k/1", a shortened list gives "k", a missing key gives
// that key, and a different top kind gives "(top level)".
TEST(StrictPlistTest, FirstDifferenceNamesWhereValuesPart) {
  // The value is dereferenced unchecked, so every document passed here must read without refusal.
  const auto read = [](const std::string& value) { return *readStrictly(inPlist(value)).value; };
  const StrictValue a = read(
      "<dict><key>k</key><array><string>x</string><string>y</string></array><key>m</key><true/></"
      "dict>");
  EXPECT_EQ(firstDifference(a, a), "");
  EXPECT_EQ(firstDifference(a, read("<dict><key>k</key><array><string>x</string><string>z</"
                                    "string></array><key>m</key><true/></dict>")),
            "k/1");
  EXPECT_EQ(firstDifference(a, read("<dict><key>k</key><array/><key>m</key><true/></dict>")), "k");
  EXPECT_EQ(
      firstDifference(
          a, read("<dict><key>k</key><array><string>x</string><string>y</string></array></dict>")),
      "m");
  EXPECT_EQ(firstDifference(a, read("<true/>")), "(top level)");
  // The launcher's own values, as they read once written.
  EXPECT_EQ(strictValueOf(PlistValue(PlistValue::Dictionary{
                {"k", PlistValue(PlistValue::List{PlistValue("x"), PlistValue("y")})},
                {"m", PlistValue(true)}})),
            a);
}

}  // namespace
}  // namespace zun::platform
