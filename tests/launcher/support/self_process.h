#pragma once

#include <string>
#include <vector>

#include "support/run_process.h"

namespace zun::test {

// Some behaviour is decided once per process (the debug-log switch) or
// depends on where the executable lies (the main bundle). Such cases run in
// a fresh copy of the test program: a helper test named
// Suite.DISABLED_Name, which ctest never runs on its own, is run in a child
// with ZUN_TEST_CHILD=1 set; the helper calls childOnly() first.

// The running test program's path (/proc/self/exe).
std::string selfExecutable();

// Runs test ("Suite.DISABLED_Name") of program (the running test program by
// default) in a child process and returns what it printed.
ProcessResult runChildTest(const std::string& test, ProcessOptions options = {},
                           const std::string& program = selfExecutable());

// Skips the helper test unless it runs as such a child.
#define ZUN_CHILD_ONLY()                                     \
  do {                                                       \
    if (!::zun::test::isChildTest()) GTEST_SKIP() << "helper of another test"; \
  } while (0)

bool isChildTest();

// What a child reports to its parent: lines on standard output marked so that
// gtest's own output is told apart.
void childReport(const std::string& line);
std::vector<std::string> childReports(const ProcessResult& result);

}  // namespace zun::test
