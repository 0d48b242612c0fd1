#pragma once

#include <string>
#include <vector>

namespace zun::platform {

// NSTask launchedTaskWithLaunchPath:arguments: then waitUntilExit and
// terminationStatus: runs path with arguments (argument 0 is path itself) in
// the launcher's environment, directory and standard streams, waits for it
// and returns its exit status, or the signal number for a child ended by a
// signal. Raises Exception when path cannot be started (missing or not
// executable).
int runChildProcess(const std::string& path, const std::vector<std::string>& arguments);

}  // namespace zun::platform
