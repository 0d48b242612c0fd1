/*
 * Reads property-list bytes into StrictValue trees while refusing anything readers could take in
 * more than one way, and compares such trees. readStrictly picks BinaryReader when the bytes begin
 * with the binary magic and XmlReader otherwise; both descend recursively, bound depth and value
 * count, and keep the first refusal reason they meet. Scalars are stored as text atoms (decimal
 * integers, shortest double text for reals and dates, raw bytes for data), so trees from either
 * format and from strictValueOf can be compared atom by atom. firstDifference names the path to
 * the first entry where two trees part.
 */
#include "platform/strict_plist.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <set>

#include "platform/files.h"

namespace zun::platform {
namespace {

using Kind = StrictValue::Kind;

// Besides the depth limit, a cap of 2^20 values per document bounds the work, including binary
// objects counted again each time another reference leads to them.
constexpr int kMaxDepth = 256;
constexpr std::size_t kMaxValues = std::size_t{1} << 20;
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::string_view kBinaryMagic = "bplist00";

// Builds a scalar leaf; the atom is the text two values must share to compare equal.
StrictValue atomOf(Kind kind, std::string atom) {
  StrictValue value;
  value.kind = kind;
  value.atom = std::move(atom);
  return value;
}

// Shortest round-trip text, so "1.50" from XML and the same double from a binary list both become
// "1.5".
std::string doubleText(double value) {
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

// A piece of the user's file quoted in a reason: short, printable ASCII.
std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text.substr(0, 40)) out += c >= 0x20 && c < 0x7F ? c : '?';
  return out + (text.size() > 40 ? "...\"" : "\"");
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }
// An empty text is not digits, so callers need no separate emptiness test.
bool isDigits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// Encodes a code point the callers have already checked: 0xE9 gives C3 A9, and 0x1F600 gives four
// bytes starting with F0.
void appendUtf8(std::string& out, std::uint32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | code >> 6);
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | code >> 12);
    out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | code >> 18);
    out += static_cast<char>(0x80 | (code >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// The number of a decimal integer within what property lists carry, -2^63
// to 2^64-1; none outside.
std::optional<std::string> integerText(bool negative, std::string_view digits) {
  // Leading zeros go before the length test, so "007" gives "7" and a negative "000" gives "0"
  // without a sign; digits as long as the limit compare as strings, which orders them numerically.
  digits.remove_prefix(std::min(digits.find_first_not_of('0'), digits.size()));
  if (digits.empty()) return "0";
  const std::string_view limit = negative ? "9223372036854775808" : "18446744073709551615";
  // A negative number with digits 9223372036854775809 is one past the limit and refused.
  if (digits.size() > limit.size() || (digits.size() == limit.size() && digits > limit))
    return std::nullopt;
  return (negative ? "-" : "") + std::string(digits);
}

// Days from 1970-01-01 to a civil date of the proleptic Gregorian calendar.
std::int64_t daysFromCivil(std::int64_t year, unsigned month, unsigned day) {
  // 2001-01-01 gives 11323 and 1970-01-01 gives 0, so dateSeconds of 1970-01-01T00:00:00Z is
  // -11323 × 86400 = -978307200, the negative of plist.cpp's kUnixAt2001. January and February
  // count as months of the previous year, which puts the leap day at the end of the counted year.
  year -= month <= 2;
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const auto yearOfEra = static_cast<unsigned>(year - era * 400);
  const unsigned dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + static_cast<std::int64_t>(dayOfEra) - 719468;
}

unsigned daysInMonth(unsigned year, unsigned month) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Gregorian leap rule: 2000 is a leap year and 1900 is not. dateSeconds checks month is 1 to 12
  // before calling, so the table index stays in range.
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

// YYYY-MM-DDThh:mm:ssZ, the only form every reader takes alike: some read a
// shorter date as the first of its month, others as 1970, and a fraction
// of a second is dropped by some and refused by others.
std::optional<double> dateSeconds(std::string_view text) {
  if (text.size() != 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
      text[16] != ':' || text[19] != 'Z')
    return std::nullopt;
  // The separators were checked above, so each field is a fixed slice, and isDigits makes sure
  // from_chars reads the whole slice.
  unsigned field[6];
  const std::size_t starts[6] = {0, 5, 8, 11, 14, 17}, sizes[6] = {4, 2, 2, 2, 2, 2};
  for (int i = 0; i < 6; ++i) {
    const std::string_view digits = text.substr(starts[i], sizes[i]);
    if (!isDigits(digits)) return std::nullopt;
    std::from_chars(digits.data(), digits.data() + digits.size(), field[i]);
  }
  const auto [year, month, day, hour, minute, second] = field;
  // February 29 passes only in leap years, so 2023-02-29 is refused and 2024-02-29 accepted; a
  // leap second of 60 is refused.
  if (year < 1 || month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month) ||
      hour > 23 || minute > 59 || second > 59)
    return std::nullopt;
  constexpr std::int64_t kDaysTo2001 = 11323;
  const std::int64_t days = daysFromCivil(year, month, day) - kDaysTo2001;
  // Whole seconds only; for any four-digit year the product stays far within the integers a double
  // holds exactly.
  return static_cast<double>(days * 86400 + hour * 3600 + minute * 60 + second);
}

// A plain decimal number: sign, digits with an optional point, exponent.
// Names such as "inf" or "nan" are written differently by every writer.
std::optional<double> realValue(std::string_view text) {
  // Checks the shape before from_chars, which alone would also take "inf" and "nan": "1.", ".5"
  // and "-2e+3" pass, while ".", "1e" and "0x10" are refused.
  std::string_view number = text;
  if (number.starts_with('+') || number.starts_with('-')) number.remove_prefix(1);
  const std::size_t exponent = number.find_first_of("eE");
  const std::string_view mantissa = number.substr(0, exponent);
  const std::size_t point = mantissa.find('.');
  const std::string_view whole = mantissa.substr(0, point);
  const std::string_view fraction =
      point == std::string_view::npos ? std::string_view() : mantissa.substr(point + 1);
  if ((whole.empty() && fraction.empty()) || (!whole.empty() && !isDigits(whole)) ||
      (!fraction.empty() && !isDigits(fraction)))
    return std::nullopt;
  if (exponent != std::string_view::npos) {
    std::string_view power = number.substr(exponent + 1);
    if (power.starts_with('+') || power.starts_with('-')) power.remove_prefix(1);
    if (!isDigits(power)) return std::nullopt;
  }
  // from_chars takes no "+"; it reports a result beyond double's range.
  if (text.starts_with('+')) text.remove_prefix(1);
  double value = 0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  // A number beyond double's range, such as 1e400, sets ec and is refused instead of becoming
  // infinity; trailing text fails the pointer test.
  if (result.ec != std::errc() || result.ptr != text.data() + text.size()) return std::nullopt;
  return value;
}

// White space is dropped first, the rest must come in groups of four, and at most two trailing "="
// count as padding; any other "=" maps to -1 and is refused. Four symbols with one pad give 18
// bits and so two bytes, while three symbols fail the length test.
std::optional<std::string> base64Bytes(std::string_view text) {
  std::string symbols;
  for (char c : text)
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') symbols += c;
  if (symbols.size() % 4 != 0) return std::nullopt;
  std::size_t padding = 0;
  while (padding < 2 && padding < symbols.size() && symbols[symbols.size() - 1 - padding] == '=')
    ++padding;
  std::string bytes;
  std::uint32_t bits = 0;
  int count = 0;
  for (std::size_t i = 0; i < symbols.size() - padding; ++i) {
    const char c = symbols[i];
    int sextet = c >= 'A' && c <= 'Z'   ? c - 'A'
                 : c >= 'a' && c <= 'z' ? c - 'a' + 26
                 : isDigit(c)           ? c - '0' + 52
                 : c == '+'             ? 62
                 : c == '/'             ? 63
                                        : -1;
    if (sextet < 0) return std::nullopt;
    bits = bits << 6 | static_cast<std::uint32_t>(sextet);
    // Bits gather six at a time and a byte is taken whenever eight are ready; only the bits below
    // count + 8 are ever read, and bits left over at the end are dropped.
    if ((count += 6) >= 8) {
      count -= 8;
      bytes += static_cast<char>(bits >> count & 0xFF);
    }
  }
  return bytes;
}

// XML as libplist, the platform's reader and Python's take it; what lies
// outside this subset (processing instructions, entity declarations, other
// encodings) is refused rather than read one way of several.
class XmlReader {
 public:
  // Recursive-descent reader over the whole text: at_ moves only forward, values_ counts value
  // elements across the document, and refusal_ keeps the first reason recorded.
  explicit XmlReader(std::string_view text) : text_(text) {}

  StrictReading read() {
    std::optional<StrictValue> value = document();
    // A failure that recorded no reason falls back to "not a property list".
    if (!value) return {std::nullopt, refusal_.empty() ? "not a property list" : refusal_};
    return {std::move(value), {}};
  }

 private:
  struct Tag {
    std::string name;
    bool empty = false;  // <name/>
  };

  // Returns nullopt so steps returning an optional can end with return refuse(...); only the first
  // reason is kept, since outer steps fail after the inner one that named the cause.
  std::nullopt_t refuse(std::string why) {
    if (refusal_.empty()) refusal_ = std::move(why);
    return std::nullopt;
  }
  // The bool-returning counterpart of refuse, for steps that only succeed or fail.
  bool fail(std::string why) {
    refuse(std::move(why));
    return false;
  }
  bool lookingAt(std::string_view text) const { return text_.substr(at_).starts_with(text); }
  bool atEnd() const { return at_ >= text_.size(); }
  static bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
  void skipSpace() {
    while (!atEnd() && isSpace(text_[at_])) ++at_;
  }

  std::optional<StrictValue> document() {
    // The declaration is parsed only when "<?xml" is followed by white space; any other "<?" is
    // later refused by skipMisc as a processing instruction.
    if (lookingAt("<?xml") && at_ + 5 < text_.size() && isSpace(text_[at_ + 5]) && !declaration())
      return std::nullopt;
    // UTF-8 and character checks cover the whole text once, before any element is read.
    if (!isValidUtf8(text_)) return refuse("not UTF-8");
    for (std::size_t i = 0; i < text_.size(); ++i) {
      const auto c = static_cast<unsigned char>(text_[i]);
      // Tab, line feed and carriage return are the only control characters let through; a form
      // feed or vertical tab is refused.
      if (c < 0x20 && !isSpace(static_cast<char>(c))) return refuse("a control character");
      // U+FFFE and U+FFFF are no XML characters.
      if (c == 0xEF && text_.substr(i + 1, 1) == "\xBF" &&
          (text_.substr(i + 2, 1) == "\xBE" || text_.substr(i + 2, 1) == "\xBF"))
        return refuse("a character that XML does not allow");
    }
    bool doctype = false;
    // Comments and white space may come before, between and after the document type, but only one
    // document type is allowed.
    while (true) {
      if (!skipMisc()) return std::nullopt;
      if (!lookingAt("<!DOCTYPE")) break;
      if (doctype) return refuse("two document types");
      if (!documentType()) return std::nullopt;
      doctype = true;
    }
    std::optional<Tag> root = startTag();
    if (!root) return std::nullopt;
    // "<plist/>" is refused: the root must hold exactly one value.
    if (root->name != "plist" || root->empty) return refuse("no <plist> holding one value");
    if (!skipMisc()) return std::nullopt;
    std::optional<StrictValue> value = element(0);
    // Only comments and white space may stand between the value and </plist>, and after it.
    if (!value || !skipMisc() || !endTag("plist") || !skipMisc()) return std::nullopt;
    if (!atEnd()) return refuse("more than one value");
    return value;
  }

  // <?xml version="1.0" encoding="UTF-8" standalone="yes"?>
  bool declaration() {
    // Reads name="value" pairs until "?>"; only encoding is tested, without regard to case, so
    // "utf-8" passes and "ISO-8859-1" is refused, while the version and any other names are taken
    // as written.
    at_ += 5;
    while (true) {
      skipSpace();
      if (lookingAt("?>")) {
        at_ += 2;
        return true;
      }
      std::string name = this->name();
      std::optional<std::string> value = name.empty() ? std::nullopt : attributeValue();
      if (!value) return fail("a malformed XML declaration");
      if (name == "encoding") {
        std::string upper;
        for (char c : *value) upper += c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
        if (upper != "UTF-8") return fail("the encoding " + quoted(*value) + ", not UTF-8");
      }
    }
  }

  // A document type names the DTD; one that declares anything of its own
  // could define entities that some readers expand and others do not.
  bool documentType() {
    // Scans to the first ">" outside single or double quotes, so a quoted identifier may hold ">";
    // a "[" outside quotes is refused.
    char quote = 0;
    for (; !atEnd(); ++at_) {
      const char c = text_[at_];
      if (quote) {
        quote = c == quote ? 0 : quote;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '[') {
        return fail("declarations of its own in the document type");
      } else if (c == '>') {
        ++at_;
        return true;
      }
    }
    return fail("an unfinished document type");
  }

  // White space and comments; a processing instruction is refused.
  bool skipMisc() {
    // Loops because comments and white space may alternate any number of times.
    while (true) {
      skipSpace();
      if (lookingAt("<!--")) {
        if (!comment()) return false;
      } else if (lookingAt("<?")) {
        return fail("a processing instruction");
      } else {
        return true;
      }
    }
  }

  bool comment() {
    // Finds the first "--" after "<!--" and needs ">" right after it, so a comment holding "--",
    // such as "<!-- a -- b -->", is refused as XML requires.
    const std::size_t end = text_.find("--", at_ + 4);
    if (end == std::string_view::npos || !text_.substr(end).starts_with("-->"))
      return fail("a malformed comment");
    at_ = end + 3;
    return true;
  }

  // ASCII-only names: a letter, "_" or ":" first, then also digits, "-" and "."; returns an empty
  // string when none of these starts here, which callers take as malformed.
  std::string name() {
    const std::size_t start = at_;
    while (!atEnd()) {
      const char c = text_[at_];
      const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':';
      if (!letter && !(at_ > start && (isDigit(c) || c == '-' || c == '.'))) break;
      ++at_;
    }
    return std::string(text_.substr(start, at_ - start));
  }

  std::optional<std::string> attributeValue() {
    skipSpace();
    // Allows spaces around "=" and either quote; "<" inside the value is refused and references
    // are expanded under the same rules as text.
    if (atEnd() || text_[at_] != '=') return std::nullopt;
    ++at_;
    skipSpace();
    if (atEnd() || (text_[at_] != '"' && text_[at_] != '\'')) return std::nullopt;
    const char quote = text_[at_++];
    std::string value;
    while (!atEnd() && text_[at_] != quote) {
      if (text_[at_] == '<') return std::nullopt;
      if (text_[at_] == '&') {
        if (!reference(value)) return std::nullopt;
      } else {
        value += text_[at_++];
      }
    }
    // An unterminated quote runs to the end of the text and is refused.
    if (atEnd()) return std::nullopt;
    ++at_;
    return value;
  }

  std::optional<Tag> startTag() {
    // Text where a tag must begin is refused.
    if (atEnd() || text_[at_] != '<') return refuse("text where an element belongs");
    ++at_;
    Tag tag{name()};
    if (tag.name.empty()) return refuse("a malformed element");
    while (true) {
      // before lets the check below see whether white space preceded an attribute, so <a
      // x="1"y="2"> is refused.
      const std::size_t before = at_;
      skipSpace();
      if (lookingAt("/>") || lookingAt(">")) {
        // "<x/>" and "<x>" both end here; empty marks the first form.
        tag.empty = text_[at_] == '/';
        at_ += tag.empty ? 2 : 1;
        return tag;
      }
      // Attributes (the plist's version) change no value.
      if (at_ == before || name().empty() || !attributeValue())
        return refuse("a malformed <" + tag.name + "> tag");
    }
  }

  bool endTag(std::string_view expected) {
    // Spaces are allowed between the name and ">", as in "</dict >".
    if (!lookingAt("</")) return fail("an unclosed <" + std::string(expected) + ">");
    at_ += 2;
    const std::string found = name();
    skipSpace();
    if (found != expected || atEnd() || text_[at_] != '>')
      return fail("<" + std::string(expected) + "> closed by </" + found + ">");
    ++at_;
    return true;
  }

  // &lt; &gt; &amp; &quot; &apos; and character references; an undefined
  // entity makes the document malformed.
  bool reference(std::string& out) {
    // Only the five predefined entities and numeric references pass, hex needs a lower-case "#x",
    // and the code must be an XML character: "&#233;" appends C3 A9, while "&#0;", "&#xD800;" and
    // "&#X41;" are refused.
    const std::size_t end = text_.find(';', at_);
    if (end == std::string_view::npos) return fail("a malformed reference");
    const std::string_view body = text_.substr(at_ + 1, end - at_ - 1);
    static constexpr std::pair<std::string_view, char> kNamed[] = {
        {"lt", '<'}, {"gt", '>'}, {"amp", '&'}, {"quot", '"'}, {"apos", '\''}};
    for (const auto& [entity, character] : kNamed) {
      if (body == entity) {
        out += character;
        at_ = end + 1;
        return true;
      }
    }
    const bool hex = body.starts_with("#x");
    const std::string_view digits =
        body.starts_with('#') ? body.substr(hex ? 2 : 1) : std::string_view();
    std::uint32_t code = 0;
    const auto result =
        std::from_chars(digits.data(), digits.data() + digits.size(), code, hex ? 16 : 10);
    // The whole body must be consumed, so "&#12a;" is refused, and from_chars reports an error for
    // numbers beyond 32 bits.
    const bool valid =
        !digits.empty() && result.ec == std::errc() && result.ptr == digits.data() + digits.size();
    const bool character = code == 0x9 || code == 0xA || code == 0xD ||
                           (code >= 0x20 && code <= 0xD7FF) || (code >= 0xE000 && code <= 0xFFFD) ||
                           (code >= 0x10000 && code <= 0x10FFFF);
    if (!valid || !character)
      return fail("the reference &" + std::string(body.substr(0, 20)) + ";");
    appendUtf8(out, code);
    at_ = end + 1;
    return true;
  }

  // The text of an element up to its end tag, as XML gives it: references
  // replaced, line ends in the bytes (not in references) made line feeds.
  std::optional<std::string> text(const Tag& tag) {
    // References bypass appendLines, so a carriage return written as "&#13;" survives while one in
    // the bytes becomes a line feed.
    std::string out;
    if (tag.empty) return out;
    while (!atEnd()) {
      const char c = text_[at_];
      if (c == '<') {
        if (lookingAt("</")) {
          if (!endTag(tag.name)) return std::nullopt;
          return out;
        }
        // CDATA content is taken literally, with only its line ends normalised.
        if (lookingAt("<![CDATA[")) {
          const std::size_t end = text_.find("]]>", at_ + 9);
          if (end == std::string_view::npos) return refuse("an unfinished CDATA section");
          appendLines(out, text_.substr(at_ + 9, end - at_ - 9));
          at_ = end + 3;
        } else if (lookingAt("<!--")) {
          if (!comment()) return std::nullopt;
        } else {
          return refuse("markup inside <" + tag.name + ">");
        }
      } else if (c == '&') {
        if (!reference(out)) return std::nullopt;
      } else if (lookingAt("]]>")) {
        // "]]>" outside a CDATA section is refused as XML requires.
        return refuse("\"]]>\" in a text");
      } else {
        // Plain text is copied up to the next "<", "&" or "]"; the search starts one past the
        // cursor so a lone "]" that does not begin "]]>" still moves forward.
        const std::size_t end = std::min(text_.find_first_of("<&]", at_ + 1), text_.size());
        appendLines(out, text_.substr(at_, end - at_));
        at_ = end;
      }
    }
    return refuse("an unclosed <" + tag.name + ">");
  }

  // CR LF and a lone CR both become LF, so "a\r\nb\rc" becomes "a\nb\nc".
  static void appendLines(std::string& out, std::string_view raw) {
    for (std::size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] != '\r') {
        out += raw[i];
        continue;
      }
      out += '\n';
      if (i + 1 < raw.size() && raw[i + 1] == '\n') ++i;
    }
  }

  std::optional<StrictValue> element(int depth) {
    // depth counts the containers above this element, and values_ counts every value element in
    // the document; keys are read through text and do not count.
    if (depth > kMaxDepth) return refuse("nesting deeper than 256");
    if (++values_ > kMaxValues) return refuse("more than 2^20 values");
    std::optional<Tag> tag = startTag();
    if (!tag) return std::nullopt;
    const std::string& name = tag->name;
    if (name == "dict" || name == "array") return container(*tag, depth);
    if (name == "true" || name == "false") {
      // "<true/>" and "<true></true>" are both accepted; any text inside makes endTag fail.
      if (!tag->empty && !endTag(name)) return std::nullopt;
      return atomOf(Kind::Boolean, name);
    }
    static const std::set<std::string, std::less<>> kTexts = {"string", "integer", "real", "date",
                                                              "data"};
    if (!kTexts.contains(name)) return refuse("the element <" + name + ">");
    std::optional<std::string> content = text(*tag);
    if (!content) return std::nullopt;
    if (name == "string") return atomOf(Kind::Text, std::move(*content));
    if (name == "integer") {
      // An optional sign and then one or more ASCII digits: "+5" gives "5", "-0" gives "0", while
      // an empty <integer/> and " 5" are refused.
      const bool negative = content->starts_with('-');
      const std::string_view digits =
          std::string_view(*content).substr(negative || content->starts_with('+') ? 1 : 0);
      std::optional<std::string> number =
          isDigits(digits) ? integerText(negative, digits) : std::nullopt;
      if (!number) return refuse("the integer " + quoted(*content));
      return atomOf(Kind::Integer, std::move(*number));
    }
    if (name == "real") {
      std::optional<double> real = realValue(*content);
      if (!real) return refuse("the real " + quoted(*content));
      // Reals are kept in shortest form, so "1.50" and "1.5" give the same atom.
      return atomOf(Kind::Real, doubleText(*real));
    }
    if (name == "date") {
      std::optional<double> seconds = dateSeconds(*content);
      if (!seconds) return refuse("the date " + quoted(*content));
      // Dates become seconds since 2001 in the same text form the binary reader gives for its date
      // objects.
      return atomOf(Kind::Date, doubleText(*seconds));
    }
    // Only "data" is left here, since kTexts was tested above.
    std::optional<std::string> bytes = base64Bytes(*content);
    if (!bytes) return refuse("data that is not base64");
    return atomOf(Kind::Data, std::move(*bytes));
  }

  std::optional<StrictValue> container(const Tag& tag, int depth) {
    StrictValue value;
    value.kind = tag.name == "dict" ? Kind::Dictionary : Kind::List;
    // "<dict/>" and "<array/>" give an empty container.
    if (tag.empty) return value;
    while (true) {
      if (!skipMisc()) return std::nullopt;
      if (lookingAt("</")) {
        if (!endTag(tag.name)) return std::nullopt;
        return value;
      }
      if (value.kind == Kind::List) {
        std::optional<StrictValue> item = element(depth + 1);
        if (!item) return std::nullopt;
        value.items.push_back(std::move(*item));
        continue;
      }
      // A dictionary alternates a <key> element and one value; the key's text follows the same
      // rules as a <string>, and "<key/>" gives the empty key.
      std::optional<Tag> keyTag = startTag();
      if (!keyTag) return std::nullopt;
      if (keyTag->name != "key") return refuse("a value without its key");
      std::optional<std::string> key = text(*keyTag);
      if (!key || !skipMisc()) return std::nullopt;
      if (lookingAt("</")) return refuse("a key without its value");
      std::optional<StrictValue> item = element(depth + 1);
      if (!item) return std::nullopt;
      // A repeated key is refused rather than letting one of its values win.
      if (!value.entries.emplace(*key, std::move(*item)).second)
        return refuse("the key " + quoted(*key) + " twice");
    }
  }

  std::string_view text_;
  std::size_t at_ = 0;
  std::size_t values_ = 0;
  std::string refusal_;
};

// The binary format: a header, objects, a table of their offsets and a
// trailer that sizes the table and names the top object.
class BinaryReader {
 public:
  // Reads from the trailer inward: document checks the trailer, then object follows offset-table
  // entries and references recursively, and holds confines reads to the objects between the header
  // and the offset table.
  explicit BinaryReader(std::string_view bytes) : bytes_(bytes) {}

  StrictReading read() {
    std::optional<StrictValue> value = document();
    if (!value) return {std::nullopt, refusal_};
    return {std::move(value), {}};
  }

 private:
  static constexpr std::size_t kTrailer = 32;

  std::nullopt_t refuse(std::string why) {
    if (refusal_.empty()) refusal_ = std::move(why);
    return std::nullopt;
  }

  std::uint64_t number(std::size_t at, std::size_t size) const {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < size; ++i)
      value = value << 8 | static_cast<unsigned char>(bytes_[at + i]);
    return value;
  }
  // Whether size bytes from at lie among the objects.
  bool holds(std::uint64_t at, std::uint64_t size) const {
    // Written as size <= table_ - at so that at + size is never computed and cannot overflow: at
    // 10 with size 4 passes when table_ is 14 and fails when it is 13.
    return at <= table_ && size <= table_ - at;
  }

  std::optional<StrictValue> document() {
    if (bytes_.size() < kBinaryMagic.size() + kTrailer) return refuse("a truncated binary list");
    const std::size_t trailer = bytes_.size() - kTrailer;
    offsetSize_ = static_cast<unsigned char>(bytes_[trailer + 6]);
    referenceSize_ = static_cast<unsigned char>(bytes_[trailer + 7]);
    count_ = number(trailer + 8, 8);
    const std::uint64_t top = number(trailer + 16, 8);
    table_ = number(trailer + 24, 8);
    // These tests let later reads skip their own checks: both sizes fit number, the table lies
    // between header and trailer, count_ entries of offsetSize_ bytes fit before the trailer so
    // every table read stays in the file, and top names one of those entries.
    if (offsetSize_ < 1 || offsetSize_ > 8 || referenceSize_ < 1 || referenceSize_ > 8 ||
        table_ < kBinaryMagic.size() || table_ > trailer || count_ == 0 ||
        count_ > (trailer - table_) / offsetSize_ || top >= count_)
      return refuse("a malformed binary trailer");
    return object(top, 0);
  }

  std::optional<std::uint64_t> reference(std::uint64_t at) {
    // A reference must lie within the object area and name an existing object; where that object
    // sits is checked in object.
    if (!holds(at, referenceSize_)) return refuse("a reference beyond the objects");
    const std::uint64_t index = number(static_cast<std::size_t>(at), referenceSize_);
    if (index >= count_) return refuse("a reference to no object");
    return index;
  }

  // The count that follows a marker: its low four bits, or an integer
  // object after it when they are all set. at moves past it.
  std::optional<std::uint64_t> count(std::uint64_t& at, unsigned low) {
    // Marker 0x5F followed by 0x10 0x14 gives a length of 20 with at moved past those two bytes; a
    // low nibble below 0xF is the count itself.
    if (low != 0xF) return low;
    if (!holds(at, 1)) return refuse("a truncated count");
    const auto marker = static_cast<unsigned char>(bytes_[at]);
    const std::size_t size = std::size_t{1} << (marker & 0xF);
    // Only integer markers with low nibble 0 to 3, that is 1, 2, 4 or 8 bytes, are taken as
    // counts.
    if (marker >> 4 != 0x1 || size > 8 || !holds(at + 1, size)) return refuse("a malformed count");
    const std::uint64_t value = number(static_cast<std::size_t>(at + 1), size);
    at += 1 + size;
    return value;
  }

  std::optional<StrictValue> object(std::uint64_t index, int depth) {
    // A list whose objects hold each other would otherwise never end.
    if (depth > kMaxDepth) return refuse("nesting deeper than 256");
    if (++values_ > kMaxValues) return refuse("more than 2^20 values");
    // index is below count_, so this entry lies within the table checked in document.
    std::uint64_t at = number(static_cast<std::size_t>(table_ + index * offsetSize_), offsetSize_);
    // An object must start after the header and before the offset table.
    if (at < kBinaryMagic.size() || !holds(at, 1)) return refuse("an object outside the list");
    const auto marker = static_cast<unsigned char>(bytes_[at++]);
    const unsigned type = marker >> 4, low = marker & 0xF;
    switch (type) {
      case 0x0:
        // Only the low nibbles 8 and 9 are accepted for type 0; every other object of that type is
        // refused.
        if (low == 0x8 || low == 0x9) return atomOf(Kind::Boolean, low == 0x9 ? "true" : "false");
        return refuse("a null object");
      case 0x1: return integer(at, low);
      case 0x2:
      case 0x3: return real(at, marker);
      case 0x4:
      case 0x5:
      case 0x6: return text(at, type, low);
      case 0x8: {
        const std::size_t size = low + 1;
        if (size > 8 || !holds(at, size)) return refuse("a malformed UID");
        // A UID keeps its own kind, Kind::Uid, with its number in decimal.
        return atomOf(Kind::Uid, std::to_string(number(static_cast<std::size_t>(at), size)));
      }
      case 0xA:
      case 0xD: return container(at, type, low, depth);
      default: return refuse("an object of type " + std::to_string(type));
    }
  }

  // Sizes 1, 2 and 4 are read unsigned and 8 signed; 16 bytes pass only when they fit 64 bits: a
  // high word of 0 gives the unsigned low word, all ones with the low word's top bit set gives a
  // negative number, so all 16 bytes set give -1.
  std::optional<StrictValue> integer(std::uint64_t at, unsigned low) {
    const std::size_t size = std::size_t{1} << low;
    if (low > 4 || !holds(at, size)) return refuse("a malformed integer");
    const auto where = static_cast<std::size_t>(at);
    if (size < 8) return atomOf(Kind::Integer, std::to_string(number(where, size)));
    if (size == 8)
      return atomOf(Kind::Integer, std::to_string(static_cast<std::int64_t>(number(where, 8))));
    // 128 bits, which writers use for 2^63 to 2^64-1; anything wider than 64 bits is refused.
    const std::uint64_t high = number(where, 8), value = number(where + 8, 8);
    if (high == 0) return atomOf(Kind::Integer, std::to_string(value));
    if (high == ~std::uint64_t{0} && value >> 63)
      return atomOf(Kind::Integer, std::to_string(static_cast<std::int64_t>(value)));
    return refuse("an integer beyond 64 bits");
  }

  std::optional<StrictValue> real(std::uint64_t at, unsigned char marker) {
    // Markers 0x22 and 0x23 are 4- and 8-byte reals and 0x33 an 8-byte date; a 4-byte float is
    // widened to double, so it yields the shortest text of the widened double, not of the float.
    const std::size_t size = marker == 0x22 ? 4 : 8;
    if ((marker != 0x22 && marker != 0x23 && marker != 0x33) || !holds(at, size))
      return refuse("a malformed real or date");
    const std::uint64_t bits = number(static_cast<std::size_t>(at), size);
    double value;
    if (size == 4) {
      float single;
      const auto narrow = static_cast<std::uint32_t>(bits);
      std::memcpy(&single, &narrow, sizeof single);
      value = single;
    } else {
      std::memcpy(&value, &bits, sizeof value);
    }
    return atomOf(marker == 0x33 ? Kind::Date : Kind::Real, doubleText(value));
  }

  std::optional<StrictValue> text(std::uint64_t at, unsigned type, unsigned low) {
    std::optional<std::uint64_t> length = count(at, low);
    if (!length) return std::nullopt;
    const std::uint64_t unit = type == 0x6 ? 2 : 1;
    // Comparing against table_ / unit first keeps length * unit from overflowing before holds
    // checks the range.
    if (*length > table_ / unit || !holds(at, *length * unit))
      return refuse("a truncated text or data");
    const std::string_view raw =
        bytes_.substr(static_cast<std::size_t>(at), static_cast<std::size_t>(*length * unit));
    // Type 4 is kept as raw bytes, type 5 must be plain ASCII, and type 6 is big-endian UTF-16
    // converted to UTF-8.
    if (type == 0x4) return atomOf(Kind::Data, std::string(raw));
    std::string utf8;
    if (type == 0x5) {
      // Readers differ on what a byte above 127 in an ASCII text stands for.
      for (char c : raw)
        if (c == '\0' || static_cast<unsigned char>(c) > 0x7F)
          return refuse("an ASCII text holding NUL or a byte above 127");
      return atomOf(Kind::Text, std::string(raw));
    }
    for (std::size_t i = 0; i < raw.size(); i += 2) {
      std::uint32_t code = static_cast<std::uint32_t>(number(static_cast<std::size_t>(at) + i, 2));
      // A high surrogate followed by a low one combines, so D83D DE00 gives 0x1F600; a high
      // surrogate without a low one after it stays lone and is refused below.
      if (code >= 0xD800 && code <= 0xDBFF && i + 2 < raw.size()) {
        const auto low16 =
            static_cast<std::uint32_t>(number(static_cast<std::size_t>(at) + i + 2, 2));
        if (low16 >= 0xDC00 && low16 <= 0xDFFF) {
          code = 0x10000 + ((code - 0xD800) << 10) + (low16 - 0xDC00);
          i += 2;
        }
      }
      if (code == 0 || (code >= 0xD800 && code <= 0xDFFF))
        return refuse("a UTF-16 text holding NUL or a lone surrogate");
      appendUtf8(utf8, code);
    }
    return atomOf(Kind::Text, std::move(utf8));
  }

  std::optional<StrictValue> container(std::uint64_t at, unsigned type, unsigned low, int depth) {
    std::optional<std::uint64_t> size = count(at, low);
    if (!size) return std::nullopt;
    // A dictionary holds its size key references followed by as many value references, so it needs
    // twice as many.
    const std::uint64_t references = type == 0xD ? 2 * *size : *size;
    // Bounding size by table_ keeps references * referenceSize_ from overflowing.
    if (*size > table_ || !holds(at, references * referenceSize_))
      return refuse("a truncated container");
    StrictValue value;
    value.kind = type == 0xD ? Kind::Dictionary : Kind::List;
    for (std::uint64_t i = 0; i < *size; ++i) {
      std::optional<std::uint64_t> itemIndex =
          reference(at + (type == 0xD ? *size + i : i) * referenceSize_);
      if (!itemIndex) return std::nullopt;
      // The value is read before its key; a failure in either refuses the whole list.
      std::optional<StrictValue> item = object(*itemIndex, depth + 1);
      if (!item) return std::nullopt;
      if (type == 0xA) {
        value.items.push_back(std::move(*item));
        continue;
      }
      std::optional<std::uint64_t> keyIndex = reference(at + i * referenceSize_);
      std::optional<StrictValue> key = keyIndex ? object(*keyIndex, depth + 1) : std::nullopt;
      if (!key) return std::nullopt;
      // Keys must be texts, ASCII or UTF-16, and a repeated key is refused.
      if (key->kind != Kind::Text) return refuse("a key that is not a text");
      if (!value.entries.emplace(key->atom, std::move(*item)).second)
        return refuse("the key " + quoted(key->atom) + " twice");
    }
    return value;
  }

  std::string_view bytes_;
  std::size_t offsetSize_ = 0, referenceSize_ = 0;
  std::uint64_t count_ = 0, table_ = 0;
  std::size_t values_ = 0;
  std::string refusal_;
};

// "(top level)" from the inner call means the inner values themselves differ, so the path ends at
// step: x holding a differing y yields "x/y".
std::string joined(const std::string& step, const std::string& inner) {
  return inner == "(top level)" ? step : step + "/" + inner;
}

}  // namespace

StrictReading readStrictly(std::string_view bytes) {
  // The magic is tested before any byte-order mark is skipped, so a mark is skipped only for XML;
  // empty bytes reach the XML reader and are refused there.
  if (bytes.starts_with(kBinaryMagic)) return BinaryReader(bytes).read();
  if (bytes.starts_with(kByteOrderMark)) bytes.remove_prefix(kByteOrderMark.size());
  return XmlReader(bytes).read();
}

// Produces the same atoms the readers make, so a PlistValue can be compared with a list read
// strictly: integers in decimal, reals and dates in shortest double text, data as raw bytes.
StrictValue strictValueOf(const PlistValue& value) {
  switch (value.type()) {
    case PlistValue::Type::Text: return atomOf(Kind::Text, value.asText());
    case PlistValue::Type::Boolean:
      return atomOf(Kind::Boolean, value.asBoolean() ? "true" : "false");
    case PlistValue::Type::Integer: return atomOf(Kind::Integer, std::to_string(value.asInteger()));
    case PlistValue::Type::Real: return atomOf(Kind::Real, doubleText(value.asReal()));
    case PlistValue::Type::Date:
      return atomOf(Kind::Date, doubleText(value.asDate().secondsSince2001));
    case PlistValue::Type::Data: {
      const PlistValue::Data& data = value.asData();
      return atomOf(Kind::Data, std::string(data.begin(), data.end()));
    }
    case PlistValue::Type::List: {
      StrictValue list;
      list.kind = Kind::List;
      for (const PlistValue& item : value.asList()) list.items.push_back(strictValueOf(item));
      return list;
    }
    case PlistValue::Type::Dictionary: {
      StrictValue dictionary;
      for (const auto& [key, item] : value.asDictionary())
        dictionary.entries.emplace(key, strictValueOf(item));
      return dictionary;
    }
  }
  return {};
}

std::string firstDifference(const StrictValue& a, const StrictValue& b) {
  // An empty string when the trees are equal; otherwise a "/"-joined path of keys and list
  // indexes.
  if (a == b) return "";
  if (a.kind == Kind::Dictionary && b.kind == Kind::Dictionary) {
    std::set<std::string> keys;
    for (const auto& [key, item] : a.entries) keys.insert(key);
    for (const auto& [key, item] : b.entries) keys.insert(key);
    // Keys come from the union of both dictionaries in sorted order, so a key present in only one
    // is reported by its name.
    for (const std::string& key : keys) {
      const auto x = a.entries.find(key), y = b.entries.find(key);
      if (x == a.entries.end() || y == b.entries.end()) return key;
      if (!(x->second == y->second)) return joined(key, firstDifference(x->second, y->second));
    }
  }
  // Lists of different lengths and values of different kinds fall through to "(top level)".
  if (a.kind == Kind::List && b.kind == Kind::List && a.items.size() == b.items.size()) {
    for (std::size_t i = 0; i < a.items.size(); ++i)
      if (!(a.items[i] == b.items[i]))
        return joined(std::to_string(i), firstDifference(a.items[i], b.items[i]));
  }
  return "(top level)";
}

}  // namespace zun::platform
