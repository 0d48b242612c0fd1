// The token order of runtime directory names: runs of digits, runs of other
// characters and single separators, compared position by position.
//
// Text is handled byte by byte. Every byte from 0x80 up is of the class
// "other", so a UTF-8 sequence always sits inside an other run, and two other
// runs compare by unsigned byte value, which for valid UTF-8 is code-point
// order. Every input, valid UTF-8 or not, thus has one place in the order.

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "launcher.h"

namespace zun {
namespace {

enum TokenClass : std::int64_t { kDigit = 0, kOther = 1, kSeparator = 2 };

TokenClass classOf(unsigned char c) {
  if (c >= '0' && c <= '9') return kDigit;
  if ((c >= 0x09 && c <= 0x0D) || c == ' ') return kSeparator;
  switch (c) {
    case '!': case '"': case '#': case '%': case '&': case '\'': case '(': case ')':
    case '*': case ',': case '-': case '.': case '/': case ':': case ';': case '?':
    case '@': case '[': case '\\': case ']': case '_': case '{': case '}':
      return kSeparator;
    default:
      return kOther;
  }
}

// Rank of a class when two tokens of different classes meet:
// other < separator < digit.
int rankOf(TokenClass c) {
  switch (c) {
    case kOther: return 0;
    case kSeparator: return 1;
    case kDigit: return 2;
  }
  return 0;
}

// The value of a run of decimal digits, saturating at the largest signed
// 64-bit number as longLongValue does.
std::int64_t digitRunValue(std::string_view digits) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  std::int64_t value = 0;
  for (char c : digits) {
    const int digit = c - '0';
    if (value > (kMax - digit) / 10) return kMax;
    value = value * 10 + digit;
  }
  return value;
}

int sign(int value) { return (value > 0) - (value < 0); }

}  // namespace

std::int64_t Launcher::typeOfCharacter(const std::string& text) const {
  // Callers always pass a non-empty text; an empty one ranks as other rather
  // than reading past its end.
  if (text.empty()) return kOther;
  return classOf(static_cast<unsigned char>(text.front()));
}

std::vector<std::string> Launcher::splitVersionString(const std::string& text) const {
  std::vector<std::string> tokens;
  if (text.empty()) return tokens;
  std::string current(1, text.front());
  TokenClass currentClass = classOf(static_cast<unsigned char>(text.front()));
  for (std::size_t i = 1; i < text.size(); ++i) {
    const TokenClass c = classOf(static_cast<unsigned char>(text[i]));
    if (c != currentClass || currentClass == kSeparator) {
      tokens.push_back(std::move(current));
      current.assign(1, text[i]);
    } else {
      current.push_back(text[i]);
    }
    currentClass = c;
  }
  tokens.push_back(std::move(current));
  return tokens;
}

std::int64_t Launcher::compareVersion(const std::string& first, const std::string& second) const {
  const std::vector<std::string> a = splitVersionString(first);
  const std::vector<std::string> b = splitVersionString(second);
  const std::size_t common = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < common; ++i) {
    const auto ca = static_cast<TokenClass>(typeOfCharacter(a[i]));
    const auto cb = static_cast<TokenClass>(typeOfCharacter(b[i]));
    if (ca != cb) return rankOf(ca) > rankOf(cb) ? 1 : -1;
    if (ca == kDigit) {
      const std::int64_t va = digitRunValue(a[i]);
      const std::int64_t vb = digitRunValue(b[i]);
      if (va != vb) return va > vb ? 1 : -1;
    } else if (ca == kOther) {
      // std::string_view compares like memcmp, by unsigned byte value.
      const int order = std::string_view(a[i]).compare(b[i]);
      if (order != 0) return sign(order);
    }
  }
  if (a.size() == b.size()) return 0;
  // The end of a list ranks above an other token and below a separator or a
  // digit: look at the longer list's next token.
  const bool firstIsLonger = a.size() > b.size();
  const std::string& next = firstIsLonger ? a[common] : b[common];
  const bool longerRanksAbove = typeOfCharacter(next) != kOther;
  return (longerRanksAbove == firstIsLonger) ? 1 : -1;
}

std::string Launcher::removeJrePrefix(const std::string& text) const {
  std::string_view name(text);
  if (name.starts_with("openjdk-")) name.remove_prefix(8);
  if (name.starts_with("openjdk")) name.remove_prefix(7);
  if (name.starts_with("jdk-") || name.starts_with("jre-")) name.remove_prefix(4);
  if (name.starts_with("jdk") || name.starts_with("jre")) name.remove_prefix(3);
  return std::string(name);
}

}  // namespace zun
