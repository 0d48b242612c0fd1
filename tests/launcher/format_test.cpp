/*
 * Checks the launcher's printf-style formatting. formatLog fills %s, %d, %p, %@ and the l, z and
 * ll integer forms in order from a list of FormatArg values. FormatArg turns strings, optionals,
 * pointers, lists, plist values and exceptions into text. formatMessage fills only %@, and only
 * from plain strings. A placeholder with no argument left, an unknown conversion or a lone
 * trailing percent stays as written, and %% becomes one percent sign.
 */
#include "format.h"

#include <gtest/gtest.h>

#include "platform/exception.h"
#include "platform/plist.h"

namespace zun {
namespace {

using platform::PlistValue;

TEST(FormatLog, FillsEachPlaceholderInOrder) {
  int local = 0;
  // The expected %p text comes from FormatArg itself, so the exact address need not be predicted;
  // rfind at position 0 then checks only that it starts with 0x.
  std::string address = FormatArg(static_cast<const void*>(&local)).text();
  EXPECT_EQ(address.rfind("0x", 0), 0u) << address;

  EXPECT_EQ(formatLog("%s [Line %d] option file %@", {"-[Launcher x]", 42, std::string("/a b")}),
            "-[Launcher x] [Line 42] option file /a b");
  EXPECT_EQ(formatLog("%s [Line %d] launching %p %d", {"f", 7, static_cast<const void*>(&local), 3}),
            "f [Line 7] launching " + address + " 3");
  EXPECT_EQ(formatLog("100%% %s", {"done"}), "100% done");
  // Each length modifier is read together with its d or u, so 1L, size 2 and 3LL print as plain
  // numbers.
  EXPECT_EQ(formatLog("%ld %zu %lld", {1L, std::size_t{2}, 3LL}), "1 2 3");
}

TEST(FormatLog, PlaceholderWithoutArgumentStaysAsWritten) {
  // The two arguments fill %s and %d, so both %@ find the list used up and stay literal.
  EXPECT_EQ(formatLog("%s [Line %d] %@: %@", {"f", 1}), "f [Line 1] %@: %@");
  EXPECT_EQ(formatLog("trailing %", {}), "trailing %");
  // Neither %n nor %q takes an argument, so "unused" is never read and the text comes back
  // unchanged.
  EXPECT_EQ(formatLog("%n %q", {"unused"}), "%n %q");
}

TEST(FormatArg, RendersEachKindOfValue) {
  const char* noText = nullptr;
  std::optional<std::string> none;
  std::optional<std::vector<std::string>> noList;
  const PlistValue* noValue = nullptr;
  struct Case {
    FormatArg arg;
    std::string expected;
  } cases[] = {
      {FormatArg(noText), "(null)"},
      {FormatArg(none), "(null)"},
      {FormatArg(std::optional<std::string>("v")), "v"},
      {FormatArg(static_cast<const void*>(nullptr)), "0x0"},
      {FormatArg(-5), "-5"},
      {FormatArg(std::vector<std::string>{"1", "8", "0"}), "(1, 8, 0)"},
      {FormatArg(std::vector<std::string>{}), "()"},
      {FormatArg(noList), "(null)"},
      {FormatArg(noValue), "(null)"},
      {FormatArg(PlistValue(PlistValue::List{"a", 2, true})), "(a, 2, 1)"},
      {FormatArg(PlistValue(PlistValue::Dictionary{{"k", "v"}, {"n", 1}})), "{k = v; n = 1;}"},
      {FormatArg(platform::Exception("JavaLaunchError", "Could not load JRE.")), "Could not load JRE."},
  };
  for (const auto& c : cases) EXPECT_EQ(c.arg.text(), c.expected);
}

// Message texts come from files the launcher does not control: only "%@"
// takes an argument, and nothing else in the text can reach memory.
TEST(FormatMessage, OnlyObjectPlaceholdersTakeArguments) {
  // In the "%@%@" case the inserted "%@" and "%s" stay as text, so substituted arguments are not
  // scanned again for placeholders.
  struct Case {
    std::string text;
    std::vector<std::string> args;
    std::string expected;
  } cases[] = {
      {"Java %@ or later is needed by %@.", {"11", "Sample"}, "Java 11 or later is needed by Sample."},
      {"Java %@ or later is needed by %@.", {"11"}, "Java 11 or later is needed by %@."},
      {"%@ %@ %@", {}, "%@ %@ %@"},
      {"100%% sure: %@", {"yes"}, "100% sure: yes"},
      {"%s %d %n %p %x %1$@ %", {"a", "b"}, "%s %d %n %p %x %1$@ %"},
      {"%@%@", {"%@", "%s"}, "%@%s"},
      {"no placeholders", {"unused"}, "no placeholders"},
  };
  // Streaming c.text names the failing case in the assertion message.
  for (const auto& c : cases) EXPECT_EQ(formatMessage(c.text, c.args), c.expected) << c.text;
}

}  // namespace
}  // namespace zun
