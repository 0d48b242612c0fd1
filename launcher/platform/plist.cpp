#include "platform/plist.h"

#include "platform/files.h"

#include <fcntl.h>
#include <plist/plist.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <memory>

#include "platform/exception.h"

namespace zun::platform {
namespace {

// Deeper nesting than this is no configuration anyone writes; refusing it
// keeps a hostile file from exhausting the stack in the converters.
constexpr int kMaxDepth = 256;
// Property lists the launcher reads are small; a bigger file is refused
// before it reaches the parser (which takes a 32-bit length).
constexpr std::size_t kMaxBytes = 64u << 20;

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

std::string withArticle(std::string_view noun) {
  const bool vowel = !noun.empty() && std::string_view("aeiou").find(noun.front()) != std::string_view::npos;
  return (vowel ? "an " : "a ") + std::string(noun);
}

[[noreturn]] void raiseWrongType(const char* expected, PlistValue::Type actual) {
  raise(kInvalidArgumentException, "expected " + withArticle(expected) + " value but found " +
                                       withArticle(typeName(actual)));
}

bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::int32_t clampToInt32(long double value) {
  if (std::isnan(value)) return 0;
  if (value >= static_cast<long double>(INT32_MAX)) return INT32_MAX;
  if (value <= static_cast<long double>(INT32_MIN)) return INT32_MIN;
  return static_cast<std::int32_t>(value);
}

std::string realText(double value) {
  char buffer[64];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

std::string dateText(const PlistValue::Date& date) {
  // Seconds since 2001-01-01 00:00:00 UTC, shown in UTC.
  constexpr double kUnixAt2001 = 978307200.0;
  double unixSeconds = std::floor(date.secondsSince2001 + kUnixAt2001);
  if (!(unixSeconds > -1e15 && unixSeconds < 1e15)) return "(invalid date)";
  time_t seconds = static_cast<time_t>(unixSeconds);
  tm utc;
  if (!gmtime_r(&seconds, &utc)) return "(invalid date)";
  char buffer[64];
  std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S +0000", &utc);
  return buffer;
}

struct PlistFree {
  void operator()(plist_t node) const { plist_free(node); }
};
using PlistHandle = std::unique_ptr<void, PlistFree>;

std::optional<PlistValue> fromNode(plist_t node, int depth) {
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
    case PLIST_KEY: {
      uint64_t length = 0;
      const char* text = plist_get_string_ptr(node, &length);
      return PlistValue(text ? std::string(text, length) : std::string());
    }
    case PLIST_DATE: {
      int32_t sec = 0, usec = 0;
      plist_get_date_val(node, &sec, &usec);
      return PlistValue(PlistValue::Date{sec + usec / 1e6});
    }
    case PLIST_DATA: {
      uint64_t length = 0;
      const char* bytes = plist_get_data_ptr(node, &length);
      PlistValue::Data data;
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
      plist_dict_iter iter = nullptr;
      plist_dict_new_iter(node, &iter);
      if (!iter) return std::nullopt;
      bool ok = true;
      while (true) {
        char* key = nullptr;
        plist_t value = nullptr;
        plist_dict_next_item(node, iter, &key, &value);
        if (!key) break;
        std::string name(key);
        std::free(key);
        auto item = fromNode(value, depth + 1);
        if (!item) {
          ok = false;
          break;
        }
        dictionary.insert_or_assign(std::move(name), std::move(*item));
      }
      std::free(iter);
      if (!ok) return std::nullopt;
      return PlistValue(std::move(dictionary));
    }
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
  if (depth > kMaxDepth) return nullptr;
  switch (value.type()) {
    case PlistValue::Type::Text:
      if (!isWritableText(value.asText())) return nullptr;
      return plist_new_string(value.asText().c_str());
    case PlistValue::Type::Boolean: return plist_new_bool(value.asBoolean() ? 1 : 0);
    case PlistValue::Type::Integer:
      return plist_new_uint(static_cast<uint64_t>(value.asInteger()));
    case PlistValue::Type::Real: return plist_new_real(value.asReal());
    case PlistValue::Type::Date: {
      double seconds = value.asDate().secondsSince2001;
      if (!(seconds > INT32_MIN && seconds < INT32_MAX)) seconds = 0;
      double whole = std::floor(seconds);
      return plist_new_date(static_cast<int32_t>(whole),
                            static_cast<int32_t>((seconds - whole) * 1e6));
    }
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
  int depth = 0;
  for (std::size_t i = 0; i + 1 < bytes.size(); ++i) {
    if (bytes[i] != '<') continue;
    bool closing = bytes[i + 1] == '/';
    std::string_view rest = bytes.substr(i + (closing ? 2 : 1));
    bool container = rest.starts_with("array") || rest.starts_with("dict");
    if (!container) continue;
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

std::uint64_t readBigEndian(std::string_view bytes, std::size_t at, std::size_t size) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < size; ++i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

// libplist aborts the process (an assertion) on a dictionary key that holds
// a NUL character, so a binary list with a NUL in any string is refused
// before it is parsed. Structure the walk cannot follow is left to libplist,
// which refuses it.
bool binaryStringsFreeOfNul(std::string_view bytes) {
  constexpr std::size_t kHeader = 8, kTrailer = 32;
  if (bytes.size() < kHeader + kTrailer) return true;
  std::size_t trailer = bytes.size() - kTrailer;
  // Offsets anywhere in the file are followed, as the parser follows them.
  std::size_t end = bytes.size();
  std::size_t offsetSize = static_cast<unsigned char>(bytes[trailer + 6]);
  std::uint64_t count = readBigEndian(bytes, trailer + 8, 8);
  std::uint64_t table = readBigEndian(bytes, trailer + 24, 8);
  if (offsetSize < 1 || offsetSize > 8 || table >= trailer || count > (trailer - table) / offsetSize)
    return true;
  for (std::uint64_t i = 0; i < count; ++i) {
    std::uint64_t at = readBigEndian(bytes, table + i * offsetSize, offsetSize);
    if (at >= end) continue;
    auto marker = static_cast<unsigned char>(bytes[at]);
    unsigned type = marker >> 4;
    if (type != 0x5 && type != 0x6 && type != 0x7) continue;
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

}  // namespace

const std::string& PlistValue::asText() const {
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
  const Dictionary& dictionary = asDictionary();
  auto it = dictionary.find(key);
  return it == dictionary.end() ? nullptr : &it->second;
}

bool PlistValue::boolValue() const {
  switch (type()) {
    case Type::Boolean: return std::get<bool>(value_);
    case Type::Integer: return std::get<std::int64_t>(value_) != 0;
    case Type::Real: return std::get<double>(value_) != 0;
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
      raiseWrongType("boolean or number", type());
  }
}

std::int32_t PlistValue::intValue() const {
  switch (type()) {
    case Type::Boolean: return std::get<bool>(value_) ? 1 : 0;
    case Type::Integer: return clampToInt32(static_cast<long double>(std::get<std::int64_t>(value_)));
    case Type::Real: return clampToInt32(std::trunc(std::get<double>(value_)));
    case Type::Text: {
      const std::string& text = std::get<std::string>(value_);
      std::size_t i = 0;
      while (i < text.size() && isBlank(text[i])) ++i;
      bool negative = false;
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
    case Type::Boolean: return std::get<bool>(value_) ? "1" : "0";
    case Type::Integer: return std::to_string(std::get<std::int64_t>(value_));
    case Type::Real: return realText(std::get<double>(value_));
    case Type::Date: return dateText(std::get<Date>(value_));
    case Type::Data: {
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
  if (bytes.empty() || bytes.size() > kMaxBytes) return std::nullopt;
  bool binary = plist_is_binary(bytes.data(), static_cast<uint32_t>(bytes.size()));
  if (binary ? !binaryStringsFreeOfNul(bytes) : !xmlNestingWithinLimit(bytes)) return std::nullopt;
  plist_t root = nullptr;
  plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &root);
  PlistHandle handle(root);
  if (!root) return std::nullopt;
  return fromNode(root, 0);
}

PropertyListFile readPropertyListFile(const std::string& path) {
  FileContent content = readRegularFile(path, kMaxBytes);
  PropertyListFile file{content.status, std::nullopt};
  if (content.status == FileContent::Status::Read) file.value = parsePropertyList(content.bytes);
  return file;
}

std::optional<PlistValue> readPropertyList(const std::string& path) {
  return readPropertyListFile(path).value;
}

bool writePropertyList(const std::string& path, const PlistValue& value) {
  PlistHandle root(toNode(value, 0));
  if (!root) return false;
  char* bytes = nullptr;
  uint32_t length = 0;
  plist_to_bin(root.get(), &bytes, &length);
  if (!bytes) return false;
  std::string data(bytes, length);
  plist_to_bin_free(bytes);

  // A temporary file beside the target, renamed over it: readers see the old
  // file or the new one, never a half-written one.
  std::string temporary = path + ".XXXXXX";
  int fd = mkstemp(temporary.data());
  if (fd < 0) return false;
  std::size_t done = 0;
  bool ok = true;
  while (done < data.size()) {
    ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  // mkstemp makes the file private; preferences are ordinary user files.
  mode_t mask = umask(0);
  umask(mask);
  ok = ok && fchmod(fd, 0666 & ~mask) == 0 && fsync(fd) == 0;
  ok = close(fd) == 0 && ok;
  if (ok && rename(temporary.c_str(), path.c_str()) == 0) return true;
  unlink(temporary.c_str());
  return false;
}

}  // namespace zun::platform
