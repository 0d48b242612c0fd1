#pragma once

#include <exception>
#include <string>
#include <vector>

namespace zun::platform {

// The launcher's one exception type: a name ("JavaLaunchError", or the name of
// the platform failure that raised it), a reason, and the call stack captured
// where it was made. Its description is the reason.
class Exception : public std::exception {
 public:
  Exception(std::string name, std::string reason);

  const std::string& name() const { return name_; }
  const std::string& reason() const { return reason_; }
  const std::string& description() const { return reason_; }
  // One symbolized frame per entry, innermost first.
  const std::vector<std::string>& callStackSymbols() const { return callStack_; }

  const char* what() const noexcept override { return reason_.c_str(); }

 private:
  std::string name_;
  std::string reason_;
  std::vector<std::string> callStack_;
};

// Names of the platform failures the launcher can raise besides its own.
inline constexpr const char* kInvalidArgumentException = "NSInvalidArgumentException";
inline constexpr const char* kInvalidLaunchPathException = "NSInvalidArgumentException";
inline constexpr const char* kRangeException = "NSRangeException";

[[noreturn]] void raise(std::string name, std::string reason);

}  // namespace zun::platform
