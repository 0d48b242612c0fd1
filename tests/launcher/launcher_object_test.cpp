/*
 * Checks the launcher's starting state and exported names. A fresh Launcher has no Java bundle,
 * path or version, and a major version of -1. The global launch state starts empty, and keepString
 * and keepVector hand out lasting copies and null-filled vectors.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <sstream>

#include "launcher.h"
#include "support/run_process.h"

namespace zun {
namespace {

TEST(LauncherObject, FreshFromLauncher) {
  auto launcher = Launcher::launcher();
  ASSERT_TRUE(launcher);
  EXPECT_EQ(launcher->javaBundle, nullptr);
  EXPECT_EQ(launcher->javaBundlePath, std::nullopt);
  EXPECT_EQ(launcher->javaVersion, std::nullopt);
  EXPECT_EQ(launcher->javaMajorVersion, -1);
  EXPECT_FALSE(launcher->pluginUsed);
}

TEST(LaunchState, EmptyBeforeAnyRoadAndKeptCopies) {
  EXPECT_EQ(::argc, 0);
  EXPECT_EQ(::argv, nullptr);
  EXPECT_EQ(::launchJavaVersion, nullptr);
  EXPECT_EQ(::JLI_LaunchFxnPtr, nullptr);

  std::string text = "1.8.0";
  // keepString returns its own copy, so changing text afterward leaves copy as "1.8.0".
  const char* copy = keepString(text);
  text[0] = '9';
  EXPECT_STREQ(copy, "1.8.0");
  EXPECT_STREQ(keepString(""), "");

  char** vector = keepVector(3);
  // Index 3 is read from keepVector(3), so it holds one null slot past the count as a terminator.
  for (int i = 0; i <= 3; ++i) EXPECT_EQ(vector[i], nullptr);
  vector[0] = const_cast<char*>(copy);
  EXPECT_EQ(keepVector(0)[0], nullptr);
}

// The runtime's launcher library finds main by name; the launch state is
// exported by name too.
TEST(LaunchState, NamesVisibleInTheProgram) {
  // With -D and --defined-only, nm lists only dynamic symbols the client defines itself.
  auto result = test::runProcess("/usr/bin/nm", {"nm", "-D", "--defined-only", ZUN_CLIENT_PATH});
  if (result.status != 0) GTEST_SKIP() << "nm is not available: " << result.err;
  std::set<std::string> names;
  std::istringstream in(result.out);
  std::string address, kind, name;
  while (in >> address >> kind >> name) names.insert(name);
  for (const char* expected : {"main", "launcher_main", "JLI_LaunchFxnPtr", "launchJavaVersion", "argc", "argv"})
    EXPECT_TRUE(names.count(expected)) << expected;
}

}  // namespace
}  // namespace zun
