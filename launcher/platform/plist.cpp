/*
 * Converts property lists between bytes and PlistValue trees through libplist, guarding what goes
 * into and comes out of the library. parseTree is the shared gate: it skips a byte-order mark,
 * enforces the size limit, refuses NUL characters where libplist would mishandle them and refuses
 * overly deep XML before parsing. parsePropertyList turns its root into a PlistValue through
 * fromNode, and PropertyListTree::parse keeps the root as it is. toNode builds libplist nodes from
 * PlistValue for PropertyListTree::set, and serialize writes the tree back in the format it was
 * read in. Dates cross the library through one-object binary lists built by newDate and read by
 * dateSeconds, so their double seconds survive whole.
 */
#include "platform/plist.h"

#include <plist/plist.h>

#include <charconv>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <memory>

#include "platform/exception.h"
#include "platform/files.h"

namespace zun::platform {
namespace {

// Deeper nesting than this is no configuration anyone writes; refusing it
// keeps a hostile file from exhausting the stack in the converters.
constexpr int kMaxDepth = 256;

// Lower-case names used only in wrong-type messages; the final return covers a Type value outside
// the enumerators.
const char* typeName(PlistValue::Type type) {
  switch (type) {
    case PlistValue::Type::Text: return "text";
    case PlistValue::Type::Boolean: return "boolean";
    case PlistValue::Type::Integer: return "integer";
    case PlistValue::Type::Real: return "real";
    case PlistValue::Type::Date: return "date";
    case PlistValue::Type::Data: return "data";
    case PlistValue::Type::List: return "list";
    case PlistValue::Type::Dictionary: return "dictionary";
  }
  return "unknown";
}

// Picks "an" only when the noun starts with a lower-case vowel: "integer" gives "an integer",
// "boolean or number" gives "a boolean or number", and an empty noun gets "a ".
std::string withArticle(std::string_view noun) {
  const bool vowel = !noun.empty() && std::string_view("aeiou").find(noun.front()) != std::string_view::npos;
  return (vowel ? "an " : "a ") + std::string(noun);
}

// Builds messages such as "expected a list value but found an integer" and never returns, so the
// accessors and the default branches of boolValue and intValue need no value after calling it.
[[noreturn]] void raiseWrongType(const char* expected, PlistValue::Type actual) {
  raise(kInvalidArgumentException, "expected " + withArticle(expected) + " value but found " +
                                       withArticle(typeName(actual)));
}

// The same six characters that isspace accepts in the C locale, written out so the current locale
// has no effect on what intValue and boolValue skip.
bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Saturates instead of overflowing: NaN gives 0, 3e9 gives INT32_MAX and -3e9 gives INT32_MIN;
// values strictly between the bounds are truncated by the cast.
std::int32_t clampToInt32(long double value) {
  if (std::isnan(value)) return 0;
  if (value >= static_cast<long double>(INT32_MAX)) return INT32_MAX;
  if (value <= static_cast<long double>(INT32_MIN)) return INT32_MIN;
  return static_cast<std::int32_t>(value);
}

// std::to_chars without a precision writes the shortest text that reads back to the same double,
// so 0.1 prints as "0.1"; 64 bytes is more than any double needs in that form.
std::string realText(double value) {
  char buffer[64];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

std::string dateText(const PlistValue::Date& date) {
  // Seconds since 2001-01-01 00:00:00 UTC, shown in UTC.
  constexpr double kUnixAt2001 = 978307200.0;
  // Flooring makes a fractional time fall to the earlier second instead of truncating toward zero:
  // -0.5 seconds after the Unix epoch shows as 1969-12-31 23:59:59.
  double unixSeconds = std::floor(date.secondsSince2001 + kUnixAt2001);
  // The negated comparison also catches NaN, and the bound keeps the value within what the cast to
  // time_t can take before gmtime_r runs.
  if (!(unixSeconds > -1e15 && unixSeconds < 1e15)) return "(invalid date)";
  time_t seconds = static_cast<time_t>(unixSeconds);
  tm utc;
  if (!gmtime_r(&seconds, &utc)) return "(invalid date)";
  char buffer[64];
  // The zone is written as a literal "+0000" because gmtime_r fills in UTC fields.
  std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S +0000", &utc);
  return buffer;
}

// Deleter that lets a unique_ptr own a libplist node; a PlistHandle frees its parsed root when it
// goes out of scope unless the root was released into a PropertyListTree.
struct PlistFree {
  void operator()(plist_t node) const { plist_free(node); }
};
using PlistHandle = std::unique_ptr<void, PlistFree>;

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr unsigned char kBinaryDateMarker = 0x33;

// Reads size bytes from at, most significant first: bytes 01 02 with size 2 give 258. No bounds
// are checked here; callers must keep at + size within bytes.
std::uint64_t readBigEndian(std::string_view bytes, std::size_t at, std::size_t size) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < size; ++i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

// Inverse of readBigEndian: appends the low size bytes of value, most significant first, so 1 with
// size 8 appends seven zero bytes and then 01.
void appendBigEndian(std::string& bytes, std::uint64_t value, std::size_t size) {
  for (std::size_t i = size; i-- > 0;) bytes += static_cast<char>(value >> (8 * i) & 0xFF);
}

// libplist 2.2 keeps a date as a double of seconds since 2001, but its
// getter and setter take 32-bit seconds, which reach only 1933 to 2069. A
// binary list of the one date carries the double exactly, so dates go in and
// out through one.
std::optional<double> dateSeconds(plist_t node) {
  // Serialises the node alone as a binary list and reads its trailer: byte 6 is the offset size,
  // bytes 16 to 23 the top object, 24 to 31 the offset table's position. A value comes back only
  // when the top object is 0 and the first table entry points at a date marker with eight bytes
  // after it before the trailer; any other layout gives none, and fromNode then refuses the whole
  // list.
  char* bytes = nullptr;
  uint32_t length = 0;
  plist_to_bin(node, &bytes, &length);
  if (!bytes) return std::nullopt;
  std::string_view list(bytes, length);
  std::optional<double> seconds;
  constexpr std::size_t kTrailer = 32;
  if (list.size() >= 8 + kTrailer) {
    const std::size_t trailer = list.size() - kTrailer;
    const std::size_t offsetSize = static_cast<unsigned char>(list[trailer + 6]);
    const std::uint64_t top = readBigEndian(list, trailer + 16, 8);
    const std::uint64_t table = readBigEndian(list, trailer + 24, 8);
    if (offsetSize >= 1 && offsetSize <= 8 && top == 0 && table + offsetSize <= trailer) {
      const std::uint64_t at = readBigEndian(list, table, offsetSize);
      if (at + 9 <= trailer && static_cast<unsigned char>(list[at]) == kBinaryDateMarker) {
        const std::uint64_t bits = readBigEndian(list, at + 1, 8);
        double value;
        // The eight big-endian bytes are the double's bit pattern; memcpy reinterprets them
        // without breaking aliasing rules.
        std::memcpy(&value, &bits, sizeof value);
        seconds = value;
      }
    }
  }
  // The buffer is freed on every path, after the seconds were copied out of it.
  plist_to_bin_free(bytes);
  return seconds;
}

// Builds a 50-byte binary list by hand: the 8-byte header, the date object (marker plus eight
// bytes) at offset 8, a one-byte offset table at 17 holding 8, and the 32-byte trailer; the bytes
// are then handed to plist_from_bin.
plist_t newDate(double seconds) {
  std::uint64_t bits;
  std::memcpy(&bits, &seconds, sizeof bits);
  std::string list = "bplist00";
  list += static_cast<char>(kBinaryDateMarker);
  appendBigEndian(list, bits, 8);
  list += '\x08';                     // the offset table: the date is at 8
  list.append(6, '\0');               // trailer: unused,
  list += '\x01';                     // offset size,
  list += '\x01';                     // reference size,
  appendBigEndian(list, 1, 8);        // object count,
  appendBigEndian(list, 0, 8);        // top object,
  appendBigEndian(list, 17, 8);       // offset table's offset
  // node starts null, so a parse that sets nothing returns null, which toNode's callers take as a
  // failed conversion.
  plist_t node = nullptr;
  plist_from_bin(list.data(), static_cast<uint32_t>(list.size()), &node);
  return node;
}

// Each key and value of a dictionary, in order, until visit returns false.
// False when the walk stopped early or could not start.
template <typename Visit>
bool forEachEntry(plist_t dictionary, Visit visit) {
  // An empty dictionary gives true without calling visit; an iterator that cannot be made gives
  // false, which fromNode takes as a failed conversion.
  plist_dict_iter iter = nullptr;
  plist_dict_new_iter(dictionary, &iter);
  if (!iter) return false;
  bool whole = true;
  while (whole) {
    char* key = nullptr;
    plist_t value = nullptr;
    plist_dict_next_item(dictionary, iter, &key, &value);
    // A null key marks the end of the entries.
    if (!key) break;
    std::string name(key);
    // The key is copied and freed with std::free before visit runs, so no key is left unfreed when
    // visit stops the walk.
    std::free(key);
    whole = visit(std::move(name), value);
  }
  std::free(iter);
  return whole;
}

std::optional<PlistValue> fromNode(plist_t node, int depth) {
  // A null node, nesting beyond kMaxDepth or any node that cannot be converted makes the whole
  // conversion return none, since each container passes a failed child upward.
  if (!node || depth > kMaxDepth) return std::nullopt;
  switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
      uint8_t b = 0;
      plist_get_bool_val(node, &b);
      return PlistValue(b != 0);
    }
    case PLIST_UINT: {
      uint64_t u = 0;
      plist_get_uint_val(node, &u);
      // Negative numbers are stored in two's complement.
      return PlistValue(static_cast<std::int64_t>(u));
    }
    // A UID becomes a plain integer, so once inside a PlistValue it can no longer be told apart
    // from one.
    case PLIST_UID: {
      uint64_t u = 0;
      plist_get_uid_val(node, &u);
      return PlistValue(static_cast<std::int64_t>(u));
    }
    case PLIST_REAL: {
      double d = 0;
      plist_get_real_val(node, &d);
      return PlistValue(d);
    }
    case PLIST_STRING:
    // Key nodes read as text, so a key met in value position still converts.
    case PLIST_KEY: {
      uint64_t length = 0;
      const char* text = plist_get_string_ptr(node, &length);
      // The text is copied by its byte length, not up to the first NUL.
      return PlistValue(text ? std::string(text, length) : std::string());
    }
    case PLIST_DATE: {
      auto seconds = dateSeconds(node);
      // A date whose seconds cannot be recovered fails the whole conversion rather than turning
      // into a default date.
      if (!seconds) return std::nullopt;
      return PlistValue(PlistValue::Date{*seconds});
    }
    case PLIST_DATA: {
      uint64_t length = 0;
      const char* bytes = plist_get_data_ptr(node, &length);
      PlistValue::Data data;
      // A null pointer leaves an empty byte vector.
      if (bytes) data.assign(bytes, bytes + length);
      return PlistValue(std::move(data));
    }
    case PLIST_ARRAY: {
      PlistValue::List list;
      uint32_t size = plist_array_get_size(node);
      for (uint32_t i = 0; i < size; ++i) {
        auto item = fromNode(plist_array_get_item(node, i), depth + 1);
        if (!item) return std::nullopt;
        list.push_back(std::move(*item));
      }
      return PlistValue(std::move(list));
    }
    case PLIST_DICT: {
      PlistValue::Dictionary dictionary;
      const bool whole = forEachEntry(node, [&](std::string key, plist_t value) {
        auto item = fromNode(value, depth + 1);
        // insert_or_assign keeps the last value if a key is met twice.
        if (item) dictionary.insert_or_assign(std::move(key), std::move(*item));
        return item.has_value();
      });
      if (!whole) return std::nullopt;
      return PlistValue(std::move(dictionary));
    }
    // Node types that PlistValue cannot hold land here and refuse the whole list.
    default:
      return std::nullopt;
  }
}

// A text the binary writer can store: valid UTF-8 without a NUL, which a C
// string cannot carry.
bool isWritableText(std::string_view text) {
  return text.find('\0') == std::string_view::npos && isValidUtf8(text);
}

// None when the value holds a text or key that is not valid UTF-8: the
// binary writer would store it as an empty text that the reader then
// refuses, and the whole file, every other key with it, would be lost.
plist_t toNode(const PlistValue& value, int depth) {
  // On any failed child the container cases free what they built so far before returning null, so
  // a refused value leaves no node behind.
  if (depth > kMaxDepth) return nullptr;
  switch (value.type()) {
    case PlistValue::Type::Text:
      if (!isWritableText(value.asText())) return nullptr;
      return plist_new_string(value.asText().c_str());
    case PlistValue::Type::Boolean: return plist_new_bool(value.asBoolean() ? 1 : 0);
    case PlistValue::Type::Integer:
      // A negative integer is stored as its two's-complement uint64: -1 becomes
      // 18446744073709551615, which fromNode casts back to -1.
      return plist_new_uint(static_cast<uint64_t>(value.asInteger()));
    case PlistValue::Type::Real: return plist_new_real(value.asReal());
    // Goes through newDate so the full double, not a 32-bit second count, reaches the node.
    case PlistValue::Type::Date: return newDate(value.asDate().secondsSince2001);
    case PlistValue::Type::Data: {
      const auto& data = value.asData();
      return plist_new_data(reinterpret_cast<const char*>(data.data()), data.size());
    }
    case PlistValue::Type::List: {
      plist_t array = plist_new_array();
      for (const auto& item : value.asList()) {
        plist_t node = toNode(item, depth + 1);
        if (!node) {
          plist_free(array);
          return nullptr;
        }
        plist_array_append_item(array, node);
      }
      return array;
    }
    case PlistValue::Type::Dictionary: {
      plist_t dict = plist_new_dict();
      for (const auto& [key, item] : value.asDictionary()) {
        // A key holding a NUL or invalid UTF-8 fails the whole dictionary, as a text value does.
        plist_t node = isWritableText(key) ? toNode(item, depth + 1) : nullptr;
        if (!node) {
          plist_free(dict);
          return nullptr;
        }
        plist_dict_set_item(dict, key.c_str(), node);
      }
      return dict;
    }
  }
  return nullptr;
}

// Nesting depth of an XML text, counted over its container tags, so that a
// hostile file is refused before the (recursive) parser sees it.
bool xmlNestingWithinLimit(std::string_view bytes) {
  // Each "<array" or "<dict" adds a level unless its tag ends in "/>", and each "</array" or
  // "</dict" removes one; 257 nested dictionaries are refused when the 257th opens.
  int depth = 0;
  for (std::size_t i = 0; i + 1 < bytes.size(); ++i) {
    if (bytes[i] != '<') continue;
    bool closing = bytes[i + 1] == '/';
    std::string_view rest = bytes.substr(i + (closing ? 2 : 1));
    bool container = rest.starts_with("array") || rest.starts_with("dict");
    if (!container) continue;
    // The search for ">" starts at this tag, so the empty test looks at the character just before
    // this tag's own closing bracket.
    std::size_t end = bytes.find('>', i);
    bool empty = end != std::string_view::npos && end > 0 && bytes[end - 1] == '/';
    if (closing) {
      --depth;
    } else if (!empty && ++depth > kMaxDepth) {
      return false;
    }
  }
  return true;
}

// libplist aborts the process (an assertion) on a dictionary key that holds
// a NUL character, so a binary list with a NUL in any string is refused
// before it is parsed. Structure the walk cannot follow is left to libplist,
// which refuses it.
bool binaryStringsFreeOfNul(std::string_view bytes) {
  // Walks every entry of the offset table, whether the top object reaches it or not, and checks
  // each object whose marker's high nibble is 5, 6 or 7.
  constexpr std::size_t kHeader = 8, kTrailer = 32;
  if (bytes.size() < kHeader + kTrailer) return true;
  std::size_t trailer = bytes.size() - kTrailer;
  // Offsets anywhere in the file are followed, as the parser follows them.
  std::size_t end = bytes.size();
  std::size_t offsetSize = static_cast<unsigned char>(bytes[trailer + 6]);
  std::uint64_t count = readBigEndian(bytes, trailer + 8, 8);
  std::uint64_t table = readBigEndian(bytes, trailer + 24, 8);
  // Bounding count by the room between table and trailer keeps every table read inside the file
  // and keeps table + i * offsetSize from overflowing.
  if (offsetSize < 1 || offsetSize > 8 || table >= trailer || count > (trailer - table) / offsetSize)
    return true;
  for (std::uint64_t i = 0; i < count; ++i) {
    std::uint64_t at = readBigEndian(bytes, table + i * offsetSize, offsetSize);
    if (at >= end) continue;
    auto marker = static_cast<unsigned char>(bytes[at]);
    unsigned type = marker >> 4;
    if (type != 0x5 && type != 0x6 && type != 0x7) continue;
    // The low nibble is the length unless it is 0xF; then an integer object follows whose marker's
    // low nibble n gives a 2^n-byte big-endian length, so 0x11 is followed by two length bytes.
    std::uint64_t length = marker & 0xF;
    std::uint64_t start = at + 1;
    if (length == 0xF) {
      if (start >= end) continue;
      auto intMarker = static_cast<unsigned char>(bytes[start]);
      std::size_t intSize = std::size_t{1} << (intMarker & 0xF);
      if ((intMarker >> 4) != 0x1 || intSize > 8 || start + 1 + intSize > end) continue;
      length = readBigEndian(bytes, start + 1, intSize);
      start += 1 + intSize;
    }
    // Type 6 counts two-byte units, and such a unit is NUL only when both its bytes are zero;
    // comparing against the room divided by unit avoids computing length * unit.
    std::uint64_t unit = type == 0x6 ? 2 : 1;
    if (start > end || length > (end - start) / unit) continue;
    for (std::uint64_t k = 0; k < length; ++k) {
      bool nul = unit == 1 ? bytes[start + k] == '\0'
                           : bytes[start + 2 * k] == '\0' && bytes[start + 2 * k + 1] == '\0';
      if (nul) return false;
    }
  }
  return true;
}

struct ParsedTree {
  PlistHandle root;
  PropertyListTree::Format format = PropertyListTree::Format::Binary;
};

// The one gate in front of the parser, for readers and the writer alike.
ParsedTree parseTree(std::string_view bytes) {
  // The byte-order mark is skipped before the size and format tests, for either format.
  if (bytes.starts_with(kByteOrderMark)) bytes.remove_prefix(kByteOrderMark.size());
  // A default ParsedTree has a null root, which both callers take as refusal.
  if (bytes.empty() || bytes.size() > kMaxPropertyListBytes) return {};
  const bool binary = plist_is_binary(bytes.data(), static_cast<uint32_t>(bytes.size()));
  // No XML document holds a NUL character; the parser would cut a text at
  // one, and the binary strings are checked for the reason given above.
  const bool acceptable = binary ? binaryStringsFreeOfNul(bytes)
                                 : bytes.find('\0') == std::string_view::npos &&
                                       xmlNestingWithinLimit(bytes);
  if (!acceptable) return {};
  plist_t root = nullptr;
  // The size limit above keeps the length within uint32_t; whether libplist produced a root is
  // left for the callers to test.
  plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &root);
  return {PlistHandle(root),
          binary ? PropertyListTree::Format::Binary : PropertyListTree::Format::Xml};
}

}  // namespace

const std::string& PlistValue::asText() const {
  // Each accessor tests the type before std::get, so a mismatch surfaces as
  // kInvalidArgumentException and std::get never sees the wrong alternative.
  if (type() != Type::Text) raiseWrongType("text", type());
  return std::get<std::string>(value_);
}

const PlistValue::List& PlistValue::asList() const {
  if (type() != Type::List) raiseWrongType("list", type());
  return std::get<List>(value_);
}

const PlistValue::Dictionary& PlistValue::asDictionary() const {
  if (type() != Type::Dictionary) raiseWrongType("dictionary", type());
  return std::get<Dictionary>(value_);
}

bool PlistValue::asBoolean() const {
  if (type() != Type::Boolean) raiseWrongType("boolean", type());
  return std::get<bool>(value_);
}

std::int64_t PlistValue::asInteger() const {
  if (type() != Type::Integer) raiseWrongType("integer", type());
  return std::get<std::int64_t>(value_);
}

double PlistValue::asReal() const {
  if (type() != Type::Real) raiseWrongType("real", type());
  return std::get<double>(value_);
}

const PlistValue::Date& PlistValue::asDate() const {
  if (type() != Type::Date) raiseWrongType("date", type());
  return std::get<Date>(value_);
}

const PlistValue::Data& PlistValue::asData() const {
  if (type() != Type::Data) raiseWrongType("data", type());
  return std::get<Data>(value_);
}

const PlistValue* PlistValue::find(std::string_view key) const {
  // asDictionary raises for a non-dictionary; the transparent std::less<> comparator lets a
  // string_view key be looked up without building a std::string.
  const Dictionary& dictionary = asDictionary();
  auto it = dictionary.find(key);
  return it == dictionary.end() ? nullptr : &it->second;
}

bool PlistValue::boolValue() const {
  switch (type()) {
    case Type::Boolean: return std::get<bool>(value_);
    case Type::Integer: return std::get<std::int64_t>(value_) != 0;
    case Type::Real: return std::get<double>(value_) != 0;
    // "  -007Yes" skips the blanks, the sign and the zeros, meets '7' and gives true; "0", "+000",
    // "   " and "00no" give false.
    case Type::Text: {
      const std::string& text = std::get<std::string>(value_);
      std::size_t i = 0;
      while (i < text.size() && isBlank(text[i])) ++i;
      if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
      while (i < text.size() && text[i] == '0') ++i;
      if (i == text.size()) return false;
      char c = text[i];
      return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
    }
    default:
      // raiseWrongType never returns, so no value is needed after it.
      raiseWrongType("boolean or number", type());
  }
}

std::int32_t PlistValue::intValue() const {
  switch (type()) {
    case Type::Boolean: return std::get<bool>(value_) ? 1 : 0;
    // 5000000000 gives INT32_MAX; a real is truncated toward zero first, so 3.9 gives 3 and -3.9
    // gives -3.
    case Type::Integer: return clampToInt32(static_cast<long double>(std::get<std::int64_t>(value_)));
    case Type::Real: return clampToInt32(std::trunc(std::get<double>(value_)));
    case Type::Text: {
      const std::string& text = std::get<std::string>(value_);
      std::size_t i = 0;
      while (i < text.size() && isBlank(text[i])) ++i;
      bool negative = false;
      // "  -12abc" gives -12 and "abc" gives 0. The magnitude stops growing at 2^31, so a long
      // digit run cannot overflow long long, and 2^31 negated is exactly INT32_MIN: "-99999999999"
      // gives INT32_MIN, "99999999999" gives INT32_MAX.
      if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
      long long magnitude = 0;
      for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        magnitude = magnitude * 10 + (text[i] - '0');
        if (magnitude > static_cast<long long>(INT32_MAX) + 1) magnitude = static_cast<long long>(INT32_MAX) + 1;
      }
      return clampToInt32(static_cast<long double>(negative ? -magnitude : magnitude));
    }
    default:
      raiseWrongType("number or text", type());
  }
}

std::string PlistValue::description() const {
  switch (type()) {
    case Type::Text: return std::get<std::string>(value_);
    // Booleans print as "1" and "0".
    case Type::Boolean: return std::get<bool>(value_) ? "1" : "0";
    case Type::Integer: return std::to_string(std::get<std::int64_t>(value_));
    case Type::Real: return realText(std::get<double>(value_));
    case Type::Date: return dateText(std::get<Date>(value_));
    case Type::Data: {
      // Data prints as lower-case hex between angle brackets: bytes 0A FF give "<0aff>".
      static const char kHex[] = "0123456789abcdef";
      std::string text = "<";
      for (std::uint8_t byte : std::get<Data>(value_)) {
        text += kHex[byte >> 4];
        text += kHex[byte & 0xF];
      }
      return text + ">";
    }
    case Type::List: {
      std::string text = "(";
      bool first = true;
      for (const auto& item : std::get<List>(value_)) {
        if (!first) text += ", ";
        first = false;
        text += item.description();
      }
      return text + ")";
    }
    case Type::Dictionary: {
      std::string text = "{";
      // Entries follow the map's key order, and pop_back drops the trailing space: a: 1 and b: 2
      // give "{a = 1; b = 2;}", an empty dictionary gives "{}".
      for (const auto& [key, item] : std::get<Dictionary>(value_))
        text += key + " = " + item.description() + "; ";
      if (text.size() > 1) text.pop_back();
      return text + "}";
    }
  }
  return {};
}

bool boolValue(const PlistValue* value) { return value && value->boolValue(); }

std::optional<PlistValue> parsePropertyList(std::string_view bytes) {
  ParsedTree tree = parseTree(bytes);
  if (!tree.root) return std::nullopt;
  return fromNode(tree.root.get(), 0);
}

std::optional<PlistValue> readPropertyList(const std::string& path) {
  // The same byte limit is passed to the file reader, and any status but Read gives none.
  FileContent content = readRegularFile(path, kMaxPropertyListBytes);
  if (content.status != FileContent::Status::Read) return std::nullopt;
  return parsePropertyList(content.bytes);
}

void PropertyListTree::Free::operator()(void* node) const { plist_free(node); }

std::optional<PropertyListTree> PropertyListTree::parse(std::string_view bytes) {
  ParsedTree tree = parseTree(bytes);
  if (!tree.root) return std::nullopt;
  // release moves ownership of the root from the PlistHandle into the tree, which frees it from
  // then on.
  return PropertyListTree(tree.root.release(), tree.format);
}

PropertyListTree PropertyListTree::emptyDictionary(Format format) {
  return PropertyListTree(plist_new_dict(), format);
}

bool PropertyListTree::isDictionary() const {
  // parse accepts any root, an array for one, and set refuses every root that is not a dictionary.
  return plist_get_node_type(root_.get()) == PLIST_DICT;
}

bool PropertyListTree::set(const std::string& key, const PlistValue& value) {
  if (!isDictionary() || !isWritableText(key)) return false;
  // Depth starts at 1 because the value sits one level below the root dictionary.
  plist_t node = toNode(value, 1);
  if (!node) return false;
  // The tree changes only after toNode succeeded, so a refused value leaves every entry as it was;
  // an existing key is replaced.
  plist_dict_set_item(root_.get(), key.c_str(), node);
  return true;
}

std::optional<std::string> PropertyListTree::serialize() const {
  char* bytes = nullptr;
  uint32_t length = 0;
  std::string text;
  if (format_ == Format::Xml) {
    plist_to_xml(root_.get(), &bytes, &length);
    // libplist writes a carriage return in a text as it is, which every XML
    // reader takes for a line feed. Its own layout has none, so each one here
    // is a text's.
    for (uint32_t i = 0; bytes && i < length; ++i) {
      if (bytes[i] == '\r')
        text += "&#13;";
      else
        text += bytes[i];
    }
    plist_to_xml_free(bytes);
  } else {
    plist_to_bin(root_.get(), &bytes, &length);
    if (bytes) text.assign(bytes, length);
    plist_to_bin_free(bytes);
  }
  // Empty output is refused together with oversized output, so none also covers libplist writing
  // nothing.
  if (text.empty() || text.size() > kMaxPropertyListBytes) return std::nullopt;
  return text;
}

}  // namespace zun::platform
