/*
 * Converts between byte strings and the hexadecimal text the tests write them in: bytes parses
 * pairs of digits into bytes, and hex prints bytes back as pairs.
 */
#include "bytes.h"

#include <stdexcept>

namespace zun::cli::test_support {

std::string bytes(std::string_view hex) {
  std::string result;
  std::string pair;
  for (const char c : hex) {
    if (c == ' ') continue;
    pair += c;
    if (pair.size() == 2) {
      // Each completed pair is parsed in base 16, so "FF" gives 255, stored as a char.
      result += static_cast<char>(std::stoi(pair, nullptr, 16));
      pair.clear();
    }
  }
  if (!pair.empty()) throw std::invalid_argument("odd number of hex digits");
  return result;
}

std::string hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string result;
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    // The blank goes only between pairs, so one byte 0x08 gives "08" and no bytes give an empty
    // string.
    if (!result.empty()) result += ' ';
    result += kDigits[byte >> 4];
    result += kDigits[byte & 0x0F];
  }
  return result;
}

}  // namespace zun::cli::test_support
