/*
 * Turns values into text and places them into formats. Each FormatArg renders its value to text
 * when it is built, so formatLog only copies ready text. formatLog looks past length modifiers to
 * the conversion letter and takes arguments in order. formatMessage recognises only "%@" and "%%".
 * In both, a placeholder that finds no argument is copied as written.
 */
#include "format.h"

#include <cstdio>

#include "platform/exception.h"
#include "platform/plist.h"

namespace zun {
namespace {

// Joins the items with ", " inside parentheses: {"a", "b"} gives "(a, b)", and an empty list gives
// "()".
std::string describeList(const std::vector<std::string>& list) {
  std::string text = "(";
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i) text += ", ";
    text += list[i];
  }
  return text + ")";
}

// Length modifiers that a log format may put before its conversion; they
// change nothing here because every argument arrives as text already.
std::size_t skipLengthModifier(std::string_view format, std::size_t at) {
  while (at < format.size() && (format[at] == 'l' || format[at] == 'z' || format[at] == 'h' ||
                                format[at] == 'q' || format[at] == 'j' || format[at] == 't'))
    ++at;
  return at;
}

bool takesArgument(char conversion) {
  switch (conversion) {
    case 's': case 'd': case 'i': case 'u': case 'x': case 'X': case 'p': case '@': case 'c':
      return true;
    default:
      return false;
  }
}

}  // namespace

FormatArg::FormatArg(const char* s) : text_(s ? s : "(null)") {}
FormatArg::FormatArg(int d) : text_(std::to_string(d)) {}
FormatArg::FormatArg(long d) : text_(std::to_string(d)) {}
FormatArg::FormatArg(long long d) : text_(std::to_string(d)) {}
FormatArg::FormatArg(unsigned d) : text_(std::to_string(d)) {}
FormatArg::FormatArg(unsigned long d) : text_(std::to_string(d)) {}
FormatArg::FormatArg(unsigned long long d) : text_(std::to_string(d)) {}
// A null pointer always gives "0x0". Any other address gives whatever the C library's "%p" prints,
// cut to fit in 32 bytes.
FormatArg::FormatArg(const void* p) {
  if (!p) {
    text_ = "0x0";
    return;
  }
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%p", p);
  text_ = buffer;
}
FormatArg::FormatArg(const std::string& s) : text_(s) {}
FormatArg::FormatArg(std::string_view s) : text_(s) {}
FormatArg::FormatArg(const std::optional<std::string>& s) : text_(s ? *s : "(null)") {}
FormatArg::FormatArg(const std::vector<std::string>& list) : text_(describeList(list)) {}
FormatArg::FormatArg(const std::optional<std::vector<std::string>>& list)
    : text_(list ? describeList(*list) : "(null)") {}
FormatArg::FormatArg(const platform::PlistValue& value) : text_(value.description()) {}
FormatArg::FormatArg(const platform::PlistValue* value)
    : text_(value ? value->description() : "(null)") {}
FormatArg::FormatArg(const platform::Exception& exception) : text_(exception.description()) {}

std::string formatLog(std::string_view format, std::initializer_list<FormatArg> args) {
  std::string out;
  auto next = args.begin();
  std::size_t i = 0;
  while (i < format.size()) {
    char c = format[i];
    // A lone '%' as the format's last character is copied as is.
    if (c != '%' || i + 1 >= format.size()) {
      out += c;
      ++i;
      continue;
    }
    if (format[i + 1] == '%') {
      out += '%';
      i += 2;
      continue;
    }
    // In "%ld" the 'l' is skipped and 'd' takes the next argument. A width is not skipped, so all
    // of "%5d" is copied literally.
    std::size_t conversion = skipLengthModifier(format, i + 1);
    if (conversion < format.size() && takesArgument(format[conversion]) && next != args.end()) {
      out += (next++)->text();
      i = conversion + 1;
    } else {
      // No argument left, or a directive log formats never use: as written.
      out += c;
      ++i;
    }
  }
  return out;
}

std::string formatMessage(std::string_view text, const std::vector<std::string>& args) {
  std::string out;
  std::size_t next = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    // formatMessage("%@ is %d%%", {"x"}) gives "x is %d%": "%d" falls through below and is copied
    // character by character.
    if (text[i] == '%' && i + 1 < text.size()) {
      if (text[i + 1] == '%') {
        out += '%';
        i += 2;
        continue;
      }
      // Once the arguments run out, each further "%@" stays as written: "%@ of %@" with {"a"}
      // gives "a of %@".
      if (text[i + 1] == '@' && next < args.size()) {
        out += args[next++];
        i += 2;
        continue;
      }
    }
    out += text[i++];
  }
  return out;
}

}  // namespace zun
