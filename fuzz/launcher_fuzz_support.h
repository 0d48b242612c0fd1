// Set-up shared by the launcher's fuzz targets, called once from their
// LLVMFuzzerInitialize.

#pragma once

#include <string>
#include <string_view>

#include "platform/platform.h"

namespace zun::fuzz {

// Makes the run's scratch directory "zun-<name>-fuzz-XXXXXX" in /dev/shm when
// that is writable, else in /tmp, and removes it with everything below it
// when the process exits. The environment is then cleared but for HOME,
// "<scratch>/home", and TMPDIR, "<scratch>/<temporary>". Returns the scratch
// directory's path; aborts when it cannot be made.
std::string makeScratchDirectory(std::string_view name, std::string_view temporary = "");

// Installs `platform` for the whole run, with a system log that drops every
// message.
void installQuietPlatform(platform::Platform platform);

}  // namespace zun::fuzz
