#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/files.h"

namespace zun::platform {

// A property-list value: what Info.plist files, user defaults and strings
// tables hold. Reading a value as a type it is not raises Exception named
// kInvalidArgumentException, which is how the launcher's callers learn of a
// mistyped configuration value (they never test types themselves).
class PlistValue {
 public:
  enum class Type { Text, Boolean, Integer, Real, Date, Data, List, Dictionary };
  using List = std::vector<PlistValue>;
  using Dictionary = std::map<std::string, PlistValue, std::less<>>;
  struct Date {
    double secondsSince2001 = 0;
    friend bool operator==(const Date&, const Date&) = default;
  };
  using Data = std::vector<std::uint8_t>;

  PlistValue() : PlistValue(std::string()) {}
  PlistValue(std::string text) : value_(std::move(text)) {}
  PlistValue(const char* text) : value_(std::string(text)) {}
  PlistValue(bool b) : value_(b) {}
  PlistValue(std::int64_t i) : value_(i) {}
  PlistValue(int i) : value_(std::int64_t{i}) {}
  PlistValue(double d) : value_(d) {}
  PlistValue(Date d) : value_(d) {}
  PlistValue(Data d) : value_(std::move(d)) {}
  PlistValue(List l) : value_(std::move(l)) {}
  PlistValue(Dictionary d) : value_(std::move(d)) {}

  Type type() const { return static_cast<Type>(value_.index()); }

  // Typed access; each raises when the value has another type.
  const std::string& asText() const;
  const List& asList() const;
  const Dictionary& asDictionary() const;
  bool asBoolean() const;
  std::int64_t asInteger() const;
  double asReal() const;
  const Date& asDate() const;
  const Data& asData() const;

  // The value under key in a dictionary, or nullptr when absent. Raises when
  // this value is not a dictionary.
  const PlistValue* find(std::string_view key) const;

  // Boolean reading of the platform's boolValue: a boolean by its value, a
  // number when not zero, a text when, after leading white space, an optional
  // sign and leading zeros, it begins with Y, y, T, t or 1-9. Other types raise.
  bool boolValue() const;
  // intValue: numbers truncated and clamped to 32 bits; a text read as leading
  // white space, optional sign, decimal digits (0 without any), clamped to the
  // 32-bit range. Other types raise.
  std::int32_t intValue() const;

  // Text used for "%@" in log lines: a text as itself, a list as
  // "(a, b)", a dictionary as "{k = v; ...}", numbers and booleans plainly.
  std::string description() const;

  friend bool operator==(const PlistValue&, const PlistValue&) = default;

 private:
  std::variant<std::string, bool, std::int64_t, double, Date, Data, List, Dictionary> value_;
};

// Absent reads as false.
bool boolValue(const PlistValue* value);

// Property lists the launcher reads are small; a bigger file is refused
// before it reaches the parser (which takes a 32-bit length).
inline constexpr std::size_t kMaxPropertyListBytes = 64u << 20;

// Reads an XML or binary property list. None when the file is missing,
// unreadable or not a property list.
std::optional<PlistValue> readPropertyList(const std::string& path);
// Parses property-list bytes: XML (a leading UTF-8 byte-order mark is
// skipped) or binary. None when malformed, nested too deep, or holding a NUL
// in a text or key (the parser would cut the text there).
std::optional<PlistValue> parsePropertyList(std::string_view bytes);

// A property list kept as libplist's own tree, for a writer that must put
// back every value a file holds, in the format it came in, including what
// PlistValue does not carry (integers above 2^63 - 1, UIDs). Whether the
// bytes it writes still hold the file's values is for the caller to judge,
// with a reader other than libplist. Move-only; owns its tree.
class PropertyListTree {
 public:
  enum class Format { Xml, Binary };

  // The tree of bytes that parsePropertyList takes; none for any other bytes.
  static std::optional<PropertyListTree> parse(std::string_view bytes);
  // An empty dictionary, to be written as format.
  static PropertyListTree emptyDictionary(Format format);

  bool isDictionary() const;
  // Sets key in the dictionary to value, leaving every other entry as it
  // was. False, with nothing changed, when the tree is no dictionary, or key
  // or a text of value is not valid UTF-8 or holds a NUL.
  bool set(const std::string& key, const PlistValue& value);
  // The tree's bytes in its format; none when libplist writes nothing or
  // more than kMaxPropertyListBytes.
  std::optional<std::string> serialize() const;

 private:
  struct Free {
    void operator()(void* node) const;
  };
  PropertyListTree(void* root, Format format) : root_(root), format_(format) {}
  std::unique_ptr<void, Free> root_;
  Format format_;
};

}  // namespace zun::platform
