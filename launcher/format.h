#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zun {
namespace platform {
class Exception;
class PlistValue;
}  // namespace platform

// One value for a placeholder of a log format, already rendered as text:
// "%s" a C string ("(null)" for nullptr), "%d" an int, "%p" an address
// ("0x0" for nullptr), "%@" an object's description ("(null)" for none, a
// list as "(a, b)", an exception as its reason).
class FormatArg {
 public:
  FormatArg(const char* s);
  FormatArg(int d);
  FormatArg(long d);
  FormatArg(long long d);
  FormatArg(unsigned d);
  FormatArg(unsigned long d);
  FormatArg(unsigned long long d);
  FormatArg(const void* p);
  FormatArg(const std::string& s);
  FormatArg(std::string_view s);
  FormatArg(const std::optional<std::string>& s);
  FormatArg(const std::vector<std::string>& list);
  FormatArg(const std::optional<std::vector<std::string>>& list);
  FormatArg(const platform::PlistValue& value);
  // A value that may be absent ("(null)"), as a dictionary look-up gives it.
  FormatArg(const platform::PlistValue* value);
  FormatArg(const platform::Exception& exception);

  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

// Formats a log format written in the code: "%s", "%d", "%p" and "%@" take
// the arguments in order, "%%" is a percent sign. A placeholder with no
// argument left is shown as written.
std::string formatLog(std::string_view format, std::initializer_list<FormatArg> args);

// Formats a message text that comes from a file: only "%@" takes an argument
// and "%%" is a percent sign; every other directive is shown literally, and a
// "%@" with no argument left is shown as written, so no text can read memory
// that was not given.
std::string formatMessage(std::string_view text, const std::vector<std::string>& args);

}  // namespace zun
