#pragma once

#include <optional>
#include <string>

namespace zun::platform {

// CFUserNotificationDisplayNotice at the stop level: shown without waiting.
// On Linux it is written to standard error as
//   "zun-client notice: <header>\n<text>\n"
// ("zun-client notice:" alone on its line when there is no header).
void displayNotice(const std::optional<std::string>& header, const std::string& text);

// NSLog: one line on standard error, prefixed like the platform log:
//   "2026-12-12 13:40:01.123 zun-client[1234] <message>\n"
void systemLog(const std::string& message);

}  // namespace zun::platform
