// Byte strings written and shown as hexadecimal, e.g. "08 FF 01".
#pragma once

#include <string>
#include <string_view>

namespace zun::cli::test_support {

// Bytes from hexadecimal pairs; blanks between pairs are ignored.
std::string bytes(std::string_view hex);

// Upper-case pairs separated by blanks.
std::string hex(std::string_view bytes);

}  // namespace zun::cli::test_support
