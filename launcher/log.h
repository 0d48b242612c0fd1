#pragma once

#include <string_view>

#include "format.h"

namespace zun {

// Whether the debug log is on: KOLVANE_LOG is exactly "yes". Decided at the
// first call and never again.
bool debugLogEnabled();

// The always-on lines: through the system log whatever the switch says.
void alwaysLog(std::string_view format, std::initializer_list<FormatArg> args);

// The debug log. Every format begins with "%s [Line %d] ", given the
// reporting operation's written name and the source line, as in
//   _DLog("%s [Line %d] option file %@", kReadOptionsFile, __LINE__, path);
template <class... Args>
void _DLog(std::string_view format, const Args&... args) {
  if (debugLogEnabled()) alwaysLog(format, {FormatArg(args)...});
}

}  // namespace zun
