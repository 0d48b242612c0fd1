// Fuzzes the token order of runtime names: for any three texts the
// comparison must give -1, 0 or +1 and behave as a strict weak ordering, and
// the split must keep every byte.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "launcher.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

// The input is three texts: the first two bytes give the lengths of the first
// two (modulo what is left), the rest is the third.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::string input(reinterpret_cast<const char*>(data) + 2, size - 2);
  const std::size_t firstLength = data[0] % (input.size() + 1);
  const std::size_t secondLength = data[1] % (input.size() - firstLength + 1);
  const std::string a = input.substr(0, firstLength);
  const std::string b = input.substr(firstLength, secondLength);
  const std::string c = input.substr(firstLength + secondLength);

  const zun::Launcher launcher;
  for (const std::string* text : {&a, &b, &c}) {
    std::string joined;
    for (const std::string& token : launcher.splitVersionString(*text)) {
      check(!token.empty());
      joined += token;
    }
    check(joined == *text);
    check(launcher.compareVersion(*text, *text) == 0);
  }

  const std::int64_t ab = launcher.compareVersion(a, b);
  const std::int64_t bc = launcher.compareVersion(b, c);
  const std::int64_t ac = launcher.compareVersion(a, c);
  for (std::int64_t result : {ab, bc, ac}) check(result == -1 || result == 0 || result == 1);
  check(launcher.compareVersion(b, a) == -ab);
  check(launcher.compareVersion(c, b) == -bc);
  check(launcher.compareVersion(c, a) == -ac);
  // Transitivity of "below or equal", and of equality.
  if (ab <= 0 && bc <= 0) check(ac == (ab < bc ? ab : bc));
  if (ab >= 0 && bc >= 0) check(ac == (ab > bc ? ab : bc));

  launcher.removeJrePrefix(a);
  return 0;
}
