/*
 * Tests runChildProcess, which runs a program with arguments and waits for it. It returns the exit
 * code, or the signal number when a signal kills the child. A program that cannot start raises an
 * NSInvalidArgumentException whose reason holds the path.
 */
#include "platform/child_process.h"

#include <gtest/gtest.h>

#include <csignal>

#include "platform/exception.h"
#include "support/temp_dir.h"

namespace zun::platform {
namespace {

TEST(ChildProcess, RunsWaitsAndReportsStatus) {
  test::TempDir dir;
  EXPECT_EQ(runChildProcess("/bin/sh", {"-c", "exit 0"}), 0);
  EXPECT_EQ(runChildProcess("/bin/sh", {"-c", "exit 3"}), 3);
  // The shell kills itself, so the result is SIGTERM's number rather than an exit code.
  EXPECT_EQ(runChildProcess("/bin/sh", {"-c", "kill -TERM $$"}), SIGTERM);
  // The child gets the launcher's environment and arguments as given.
  setenv("ZUN_CHILD_VALUE", "v a l", 1);
  // Under sh -c, "zero" becomes $0 and "one" becomes $1; the output checks argument order and that
  // spaces in the inherited variable survive.
  EXPECT_EQ(runChildProcess("/bin/sh", {"-c", "echo \"$ZUN_CHILD_VALUE|$0|$1\" > \"$2\"", "zero", "one",
                                        dir / "out"}),
            0);
  EXPECT_EQ(test::readFile(dir / "out"), "v a l|zero|one\n");
}

TEST(ChildProcess, ToolThatCannotStartRaises) {
  test::TempDir dir;
  test::writeFile(dir / "not-executable", "#!/bin/sh\n");
  // A missing file, a file without execute permission and a directory all fail to start.
  for (std::string path : {dir / "missing", dir / "not-executable", dir.path()}) {
    try {
      runChildProcess(path, {});
      ADD_FAILURE() << "nothing raised for " << path;
    } catch (const Exception& e) {
      EXPECT_EQ(e.name(), "NSInvalidArgumentException");
      EXPECT_NE(e.reason().find(path), std::string::npos) << e.reason();
    }
  }
}

}  // namespace
}  // namespace zun::platform
