/*
 * Checks that raise throws an Exception whose description and what both give the reason, along
 * with a non-empty call stack.
 */
#include "platform/exception.h"

#include <gtest/gtest.h>

namespace zun::platform {
namespace {

// noinline keeps this as its own stack frame, so at least it and its caller appear.
[[gnu::noinline]] void raiseFromHere() { raise("JavaLaunchError", "Could not load JRE."); }

TEST(PlatformException, CarriesNameReasonAndCallStack) {
  try {
    raiseFromHere();
    FAIL() << "nothing raised";
  } catch (const Exception& e) {
    EXPECT_EQ(e.name(), "JavaLaunchError");
    EXPECT_EQ(e.reason(), "Could not load JRE.");
    EXPECT_EQ(e.description(), "Could not load JRE.");
    EXPECT_STREQ(e.what(), "Could not load JRE.");
    ASSERT_GE(e.callStackSymbols().size(), 2u);
    for (const auto& frame : e.callStackSymbols()) EXPECT_FALSE(frame.empty());
  }
}

}  // namespace
}  // namespace zun::platform
