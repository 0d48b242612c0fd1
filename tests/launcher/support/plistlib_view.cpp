#include "support/plistlib_view.h"

#include <unistd.h>

#include <stdexcept>
#include <vector>

#include "support/run_process.h"

namespace zun::test {
namespace {

// By absolute path, so that nothing on PATH stands in for it.
constexpr const char* kPython = "/usr/bin/python3";

// Bools come before ints because Python's bool is an int; the keys' type
// name leads their sort key so that keys of mixed types (which a malformed
// binary list can give) are not a comparison error.
constexpr const char* kViewScript = R"(import datetime, plistlib, sys

def show(v):
    if isinstance(v, bool):
        return 'True' if v else 'False'
    if isinstance(v, int):
        return 'int %d' % v
    if isinstance(v, float):
        return 'real ' + repr(v)
    if isinstance(v, str):
        return 'str ' + repr(v)
    if isinstance(v, bytes):
        return 'data ' + v.hex()
    if isinstance(v, datetime.datetime):
        return 'date ' + v.isoformat()
    if isinstance(v, plistlib.UID):
        return 'UID(%d)' % v.data
    if isinstance(v, list):
        return '[' + ', '.join(map(show, v)) + ']'
    if isinstance(v, dict):
        keys = sorted(v, key=lambda k: (type(k).__name__, k))
        return '{' + ', '.join(repr(k) + ': ' + show(v[k]) for k in keys) + '}'
    return 'other ' + repr(v)

try:
    with open(sys.argv[1], 'rb') as f:
        value = plistlib.load(f)
except Exception as e:
    print('unreadable: ' + type(e).__name__)
    sys.exit(0)
if len(sys.argv) > 2:
    text = lambda h: bytes.fromhex(h).decode('utf-8', 'surrogateescape')
    if not isinstance(value, dict):
        print('not a dictionary: ' + show(value))
        sys.exit(0)
    value[text(sys.argv[2])] = text(sys.argv[3])
print(show(value))
)";

// -I keeps the test's environment (PYTHONPATH and the like, HOME's user site)
// out, -B keeps python from writing bytecode next to the library, and -X utf8
// makes its output UTF-8 whatever the locale.
std::vector<std::string> pythonCommand(const std::string& script) {
  return {kPython, "-I", "-B", "-X", "utf8", "-c", script};
}

// An argument cannot carry a NUL, and invalid UTF-8 would depend on how
// python decodes it; hex carries any bytes through unchanged.
std::string hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char byte : bytes) {
    out += kDigits[byte >> 4];
    out += kDigits[byte & 0xF];
  }
  return out;
}

}  // namespace

bool plistlibAvailable() {
  static const bool available = [] {
    if (access(kPython, X_OK) != 0) return false;
    try {
      return runProcess(kPython, pythonCommand("import plistlib")).status == 0;
    } catch (const std::exception&) {
      return false;
    }
  }();
  return available;
}

std::string plistlibView(const std::string& path,
                         const std::optional<std::pair<std::string, std::string>>& setText) {
  std::vector<std::string> command = pythonCommand(kViewScript);
  command.push_back(path);
  if (setText) {
    command.push_back(hex(setText->first));
    command.push_back(hex(setText->second));
  }
  ProcessResult result = runProcess(kPython, command);
  if (result.status != 0 || !result.out.ends_with('\n'))
    throw std::runtime_error("python could not show " + path + ": " + result.err);
  result.out.pop_back();
  return result.out;
}

}  // namespace zun::test
