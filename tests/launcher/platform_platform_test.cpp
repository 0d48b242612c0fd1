/*
 * Checks that ScopedPlatform installs a Platform for its lifetime and that nested scopes restore
 * the outer one on exit. It also checks that with no scope in place, the real process arguments
 * and environment are read.
 */
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace zun::platform {
namespace {

TEST(Platform, ScopedPlatformNestsAndRestores) {
  EXPECT_FALSE(current().mainBundlePath);
  EXPECT_FALSE(current().hasDock);
  {
    Platform outer;
    outer.systemRoot = "/root-a";
    ScopedPlatform a(outer);
    EXPECT_EQ(systemLocation("/Library/Java"), "/root-a/Library/Java");
    {
      Platform inner;
      inner.processArguments = std::vector<std::string>{"prog", "x"};
      ScopedPlatform b(inner);
      EXPECT_EQ(processArguments(), (std::vector<std::string>{"prog", "x"}));
      // The inner Platform leaves systemRoot unset and the outer root does not show through, so
      // each scope replaces the whole Platform rather than merging fields.
      EXPECT_EQ(systemLocation("/Library/Java"), "/Library/Java");
    }
    EXPECT_EQ(current().systemRoot, "/root-a");
  }
  EXPECT_EQ(systemLocation("/Library/Java"), "/Library/Java");
}

TEST(Platform, RealArgumentsAndEnvironment) {
  auto arguments = processArguments();
  ASSERT_FALSE(arguments.empty());
  EXPECT_NE(arguments[0].find("platform_platform_test"), std::string::npos);

  setenv("ZUN_PLATFORM_VALUE", "a=b", 1);
  bool found = false;
  for (const auto& [name, value] : environment())
    if (name == "ZUN_PLATFORM_VALUE") found = value == "a=b";
  EXPECT_TRUE(found);
}

}  // namespace
}  // namespace zun::platform
