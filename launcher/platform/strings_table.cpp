/*
 * Turns the bytes of a strings table into a map from key to text. Binary property lists go
 * straight to the property-list reader. Other bytes are first decoded to UTF-8: UTF-16 needs a
 * byte-order mark, and UTF-8 may have one. The decoded text then goes to the property-list reader
 * if it begins with '<', and otherwise to OldStyleParser, which reads `key = "value";` pairs. Any
 * failure along the way gives nullopt rather than a partial table.
 */
#include "platform/strings_table.h"

#include "platform/files.h"

#include <cstdint>

#include "platform/plist.h"

namespace zun::platform {
namespace {

// Picks one to four bytes by the code point's range. For example, 0xE9 takes the two-byte branch:
// 0xC0 | 3 gives 0xC3, and 0x80 | 0x29 gives 0xA9.
void appendUtf8(std::string& out, std::uint32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

bool isHighSurrogate(std::uint32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool isLowSurrogate(std::uint32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// Refuses odd lengths, a high surrogate with no low surrogate after it, and a low surrogate
// standing alone. Any of these makes the whole text nullopt.
std::optional<std::string> utf16ToUtf8(std::string_view bytes, bool bigEndian) {
  if (bytes.size() % 2) return std::nullopt;
  auto unitAt = [&](std::size_t i) -> std::uint32_t {
    auto a = static_cast<unsigned char>(bytes[i]), b = static_cast<unsigned char>(bytes[i + 1]);
    return bigEndian ? (a << 8 | b) : (b << 8 | a);
  };
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 2) {
    std::uint32_t unit = unitAt(i);
    if (isHighSurrogate(unit)) {
      // The pair's second unit needs bytes i+2 and i+3, so i+3 must still be inside the text.
      if (i + 3 >= bytes.size()) return std::nullopt;
      std::uint32_t low = unitAt(i + 2);
      if (!isLowSurrogate(low)) return std::nullopt;
      // For example, D83D followed by DE00 gives 0x10000 + (0x3D << 10) + 0x200, which is 0x1F600.
      unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
      i += 2;
    } else if (isLowSurrogate(unit)) {
      return std::nullopt;
    }
    appendUtf8(out, unit);
  }
  return out;
}

// Recursive-descent reader of the old-style text form.
class OldStyleParser {
 public:
  explicit OldStyleParser(std::string_view text) : text_(text) {}

  // The braces around the whole table are optional. Without them, the pairs run to the end of the
  // text. With them, a '}' must close the table and only blanks or comments may follow it.
  std::optional<StringsTable> parse() {
    StringsTable table;
    if (!skipBlanksAndComments()) return std::nullopt;
    bool braced = peek('{');
    if (braced) ++at_;
    while (true) {
      if (!skipBlanksAndComments()) return std::nullopt;
      if (at_ == text_.size()) break;
      if (braced && peek('}')) {
        ++at_;
        if (!skipBlanksAndComments() || at_ != text_.size()) return std::nullopt;
        return table;
      }
      auto key = readString();
      if (!key || !skipBlanksAndComments()) return std::nullopt;
      // A key followed directly by ';' maps to itself, so `abc;` gives abc → abc.
      std::string value = *key;
      if (peek('=')) {
        ++at_;
        if (!skipBlanksAndComments()) return std::nullopt;
        auto text = readString();
        if (!text || !skipBlanksAndComments()) return std::nullopt;
        value = std::move(*text);
      }
      if (!peek(';')) return std::nullopt;
      ++at_;
      // When a key appears twice, the later value replaces the earlier one.
      table.insert_or_assign(std::move(*key), std::move(value));
    }
    if (braced) return std::nullopt;  // the closing brace is missing
    return table;
  }

 private:
  bool peek(char c) const { return at_ < text_.size() && text_[at_] == c; }

  // False on an unterminated block comment.
  bool skipBlanksAndComments() {
    while (at_ < text_.size()) {
      char c = text_[at_];
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') {
        ++at_;
      } else if (text_.substr(at_).starts_with("//")) {
        // A line comment runs to its newline. If there is no newline, it runs to the end of the
        // text.
        std::size_t end = text_.find('\n', at_);
        at_ = end == std::string_view::npos ? text_.size() : end + 1;
      } else if (text_.substr(at_).starts_with("/*")) {
        std::size_t end = text_.find("*/", at_ + 2);
        if (end == std::string_view::npos) return false;
        at_ = end + 2;
      } else {
        break;
      }
    }
    return true;
  }

  static bool isWordCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '_' || c == '$' || c == '+' || c == '/' || c == ':' || c == '.' || c == '-';
  }

  // Returns nullopt when no word character is found, such as at a stray '=' or ';'. The parse then
  // fails.
  std::optional<std::string> readString() {
    if (peek('"')) return readQuoted();
    std::size_t start = at_;
    while (at_ < text_.size() && isWordCharacter(text_[at_])) {
      // "//" and "/*" begin comments, not words.
      if (text_[at_] == '/' && at_ + 1 < text_.size() && (text_[at_ + 1] == '/' || text_[at_ + 1] == '*'))
        break;
      ++at_;
    }
    if (at_ == start) return std::nullopt;
    return std::string(text_.substr(start, at_ - start));
  }

  // Needs exactly four hex digits. It moves at_ even when it fails, but every caller gives up at
  // that point.
  std::optional<std::uint32_t> readHexUnit() {
    if (text_.size() - at_ < 4) return std::nullopt;
    std::uint32_t unit = 0;
    for (int i = 0; i < 4; ++i) {
      char c = text_[at_++];
      unit <<= 4;
      if (c >= '0' && c <= '9') unit |= c - '0';
      else if (c >= 'a' && c <= 'f') unit |= c - 'a' + 10;
      else if (c >= 'A' && c <= 'F') unit |= c - 'A' + 10;
      else return std::nullopt;
    }
    return unit;
  }

  std::optional<std::string> readQuoted() {
    ++at_;  // opening quote
    std::string out;
    while (at_ < text_.size()) {
      char c = text_[at_++];
      if (c == '"') return out;
      if (c != '\\') {
        out += c;
        continue;
      }
      if (at_ == text_.size()) return std::nullopt;
      char e = text_[at_++];
      switch (e) {
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'r': out += '\r'; break;
        case 'a': out += '\a'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'v': out += '\v'; break;
        case 'U':
        case 'u': {
          auto unit = readHexUnit();
          if (!unit) return std::nullopt;
          if (isHighSurrogate(*unit)) {
            if (!text_.substr(at_).starts_with("\\U") && !text_.substr(at_).starts_with("\\u"))
              return std::nullopt;
            at_ += 2;
            auto low = readHexUnit();
            if (!low || !isLowSurrogate(*low)) return std::nullopt;
            *unit = 0x10000 + ((*unit - 0xD800) << 10) + (*low - 0xDC00);
          } else if (isLowSurrogate(*unit)) {
            return std::nullopt;
          }
          appendUtf8(out, *unit);
          break;
        }
        default:
          if (e >= '0' && e <= '7') {
            std::uint32_t code = e - '0';
            for (int i = 0; i < 2 && at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '7'; ++i)
              code = code * 8 + (text_[at_++] - '0');
            // Takes up to three octal digits and keeps the low byte, then writes that byte as a
            // code point. So \101 gives 'A', and \377 gives 255, which is encoded as C3 BF.
            appendUtf8(out, code & 0xFF);
          } else {
            out += e;  // \" \\ \' and any other character stand for themselves
          }
      }
    }
    return std::nullopt;  // unterminated
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

// The top level must be a dictionary. Entries whose value is not text are dropped without refusing
// the table.
std::optional<StringsTable> tableFromPropertyList(std::string_view bytes) {
  auto value = parsePropertyList(bytes);
  if (!value || value->type() != PlistValue::Type::Dictionary) return std::nullopt;
  StringsTable table;
  for (const auto& [key, text] : value->asDictionary())
    if (text.type() == PlistValue::Type::Text) table.emplace(key, text.asText());
  return table;
}

}  // namespace

std::optional<StringsTable> parseStringsTable(std::string_view bytes) {
  if (bytes.starts_with("bplist")) return tableFromPropertyList(bytes);
  std::string text;
  // FF FE marks little-endian and FE FF big-endian, so the first byte alone decides which order to
  // use.
  if (bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xFE\xFF")) {
    auto decoded = utf16ToUtf8(bytes.substr(2), bytes[0] == '\xFE');
    if (!decoded) return std::nullopt;
    text = std::move(*decoded);
  } else {
    if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
    if (!isValidUtf8(bytes)) return std::nullopt;
    text = std::string(bytes);
  }
  std::size_t first = text.find_first_not_of(" \t\r\n");
  // This check runs after decoding, so an XML property list stored as UTF-16 also reaches the
  // property-list reader, as UTF-8.
  if (first != std::string::npos && text[first] == '<') return tableFromPropertyList(text);
  return OldStyleParser(text).parse();
}

}  // namespace zun::platform
