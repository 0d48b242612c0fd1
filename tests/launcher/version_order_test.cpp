// The token order of runtime directory names.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "launcher.h"

namespace zun {
namespace {

// The values typeOfCharacter returns for its three character classes.
constexpr std::int64_t kDigit = 0;
constexpr std::int64_t kOther = 1;
constexpr std::int64_t kSeparator = 2;

class VersionOrderTest : public ::testing::Test {
 protected:
  std::int64_t compare(const std::string& a, const std::string& b) const {
    return launcher.compareVersion(a, b);
  }
  // The comparator of the standard-locations search: prefixes removed, the
  // second name against the first, so that sorting puts the newest first.
  bool newerFirst(const std::string& a, const std::string& b) const {
    // The arguments are swapped, so a sorts before b when b's stripped name compares below a's;
    // the highest version therefore comes first.
    return compare(launcher.removeJrePrefix(b), launcher.removeJrePrefix(a)) < 0;
  }
  Launcher launcher;
};

TEST_F(VersionOrderTest, ClassesOfEveryAsciiCharacter) {
  // Separators are ASCII whitespace and the listed punctuation. Every other non-digit ASCII
  // character, letters and the symbols of others included, is other.
  const std::string separators = "\t\n\v\f\r !\"#%&'()*,-./:;?@[\\]_{}";
  const std::string others = "$+<=>^`|~";
  for (int c = 0; c < 128; ++c) {
    std::int64_t expected = kOther;
    if (c >= '0' && c <= '9') expected = kDigit;
    else if (separators.find(static_cast<char>(c)) != std::string::npos) expected = kSeparator;
    EXPECT_EQ(launcher.typeOfCharacter(std::string(1, static_cast<char>(c))), expected)
        << "character " << c;
  }
  // 0x09-0x0D, space and the 23 punctuation characters.
  EXPECT_EQ(separators.size(), 5u + 1u + 23u);
  for (char c : others) EXPECT_EQ(launcher.typeOfCharacter(std::string(1, c)), kOther) << c;
}

TEST_F(VersionOrderTest, ClassIsThatOfTheFirstCharacter) {
  EXPECT_EQ(launcher.typeOfCharacter("7a"), kDigit);
  EXPECT_EQ(launcher.typeOfCharacter("a7"), kOther);
  EXPECT_EQ(launcher.typeOfCharacter("+"), kOther);
  EXPECT_EQ(launcher.typeOfCharacter("_"), kSeparator);
  EXPECT_EQ(launcher.typeOfCharacter("-"), kSeparator);
}

TEST_F(VersionOrderTest, BytesBeyondAsciiAreOther) {
  for (int c = 0x80; c < 0x100; ++c)
    EXPECT_EQ(launcher.typeOfCharacter(std::string(1, static_cast<char>(c))), kOther) << c;
  // A non-breaking space and an Arabic-Indic digit stay inside other runs.
  EXPECT_EQ(launcher.splitVersionString("1\xC2\xA0" "2"),
            (std::vector<std::string>{"1", "\xC2\xA0", "2"}));
  EXPECT_EQ(launcher.splitVersionString("a\xD9\xA3" "b.1"),
            (std::vector<std::string>{"a\xD9\xA3" "b", ".", "1"}));
}

TEST_F(VersionOrderTest, SplitsIntoRunsAndSingleSeparators) {
  // Digit runs and other runs each form one token, while every separator is a token of its own, so
  // "1..8" gives two "." tokens. "a+b$c" stays one run because + and $ are other.
  const struct {
    std::string text;
    std::vector<std::string> tokens;
  } cases[] = {
      {"", {}},
      {"1.8.0_292", {"1", ".", "8", ".", "0", "_", "292"}},
      {"11.0.2+9", {"11", ".", "0", ".", "2", "+", "9"}},
      {"8u292", {"8", "u", "292"}},
      {"1..8", {"1", ".", ".", "8"}},
      {"--", {"-", "-"}},
      {"jdk-17.0.1.jdk", {"jdk", "-", "17", ".", "0", ".", "1", ".", "jdk"}},
      {"a+b$c 007", {"a+b$c", " ", "007"}},
  };
  for (const auto& c : cases) EXPECT_EQ(launcher.splitVersionString(c.text), c.tokens) << c.text;
}

TEST_F(VersionOrderTest, RemovesRuntimeNamePrefixesInOrderOnce) {
  const struct {
    std::string name;
    std::string expected;
  } cases[] = {
      {"jdk-17.0.1.jdk", "17.0.1.jdk"},   {"jdk1.8.0_292.jdk", "1.8.0_292.jdk"},
      {"openjdk-17.0.2.jdk", "17.0.2.jdk"}, {"openjdk11.jdk", "11.jdk"},
      {"openjdk-jdk-11", "11"},           {"jdkjre8", "jre8"},
      {"jdk", ""},                        {"openjdk", ""},
      {"JDK-11", "JDK-11"},               {"Jdk-11", "Jdk-11"},
      {"my-openjdk-11", "my-openjdk-11"}, {"jre-1.8", "1.8"},
      {"openjdkjdk-9", "9"},             {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(launcher.removeJrePrefix(c.name), c.expected) << c.name;
}

TEST_F(VersionOrderTest, SortsInstalledRuntimesNewestFirst) {
  const std::vector<std::string> newestFirst = {
      "openjdk-17.0.2.jdk", "jdk-17.0.1.jdk",   "jdk-17.jdk",       "jdk-17-ea.jdk",
      "jdk-11.0.12.jdk",    "openjdk11.jdk",    "jdk-9.0.4.jdk",    "jdk1.8.0_292.jdk",
      "jdk1.8.0_101.jdk",   "jdk1.7.0_80.jdk",  "1.6.0.jdk",        "oak-11.jdk",
      "lime-17.jdk",
  };
  // Each adjacent pair must compare as 1 one way and -1 the other, so no two names in the list are
  // equal.
  for (std::size_t i = 0; i + 1 < newestFirst.size(); ++i) {
    const std::string higher = launcher.removeJrePrefix(newestFirst[i]);
    const std::string lower = launcher.removeJrePrefix(newestFirst[i + 1]);
    EXPECT_EQ(compare(higher, lower), 1) << newestFirst[i] << " above " << newestFirst[i + 1];
    EXPECT_EQ(compare(lower, higher), -1) << newestFirst[i + 1] << " below " << newestFirst[i];
  }
  std::vector<std::string> shuffled = newestFirst;
  // A fixed seed makes every run shuffle the same way. Sorting must restore the list exactly each
  // time, which needs a strict order between all its names.
  std::mt19937 random(20240611);
  for (int round = 0; round < 20; ++round) {
    std::shuffle(shuffled.begin(), shuffled.end(), random);
    std::vector<std::string> sorted = shuffled;
    std::sort(sorted.begin(), sorted.end(),
              [this](const std::string& a, const std::string& b) { return newerFirst(a, b); });
    ASSERT_EQ(sorted, newestFirst);
  }
}

TEST_F(VersionOrderTest, FurtherComparisons) {
  const std::string beyond = "99999999999999999999";  // more than 2^63 - 1
  const struct {
    std::string first;
    std::string second;
    std::int64_t result;
  } cases[] = {
      {"1.8.0", "1.8.0.1", -1},
      {"1.8.0ea", "1.8.0", -1},
      {"1.8.0-ea", "1.8.0", 1},
      {"1.08", "1.8", 0},
      {"1.8", "1_8", 0},
      {"1.8", "1-8", 0},
      {"1.8", "1 8", 0},
      {"11", "1.8", 1},
      {"1+8", "1.8", -1},
      {"1..8", "1.8", -1},
      {"8u292", "8u301", -1},
      {"B", "a", -1},
      {"ea", "jdk", -1},
      {"", "jdk", 1},
      {"", "1", -1},
      {"", ".", -1},
      {"", "", 0},
      {"007", "7", 0},
      {beyond, "9223372036854775807", 0},
      {beyond, "1" + beyond, 0},
      {beyond, "9223372036854775806", 1},
      {"1." + beyond + ".2", "1.9223372036854775807.1", 1},
      {"a\xC3\xA9", "az", 1},    // bytes beyond ASCII rank above ASCII letters
      {"1\xFF", "1", -1},        // and are other: the longer text ranks below
      {"\xE2\x82\xAC" "1", "\xE2\x82\xAC" "2", -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(compare(c.first, c.second), c.result) << '"' << c.first << "\" vs \"" << c.second << '"';
    EXPECT_EQ(compare(c.second, c.first), -c.result) << '"' << c.second << "\" vs \"" << c.first << '"';
  }
}

// Names built from the pieces that matter: digit runs (with leading zeros
// and beyond the 64-bit range), letters of both cases, "+" and other ASCII
// symbols, every separator, and bytes beyond ASCII, valid UTF-8 or not.
std::string randomName(std::mt19937_64& random) {
  // Names join 0 to 7 uniformly chosen pieces, so neighbouring pieces merge into longer tokens:
  // "1" followed by "7" forms the digit run "17", and a lone byte above 0x7F can join a letter
  // run.
  static const std::vector<std::string> pieces = {
      "0", "1", "7", "8", "9", "00", "08", "11", "17", "292",
      "9223372036854775807", "9223372036854775808", "18446744073709551616",
      "000000000000000000000000000001", "a", "b", "B", "ea", "jdk", "jre", "u", "oak",
      "+", "$", "~", "|", ".", "_", "-", " ", "/", ",", "(", "\t", "..",
      "\xC3\xA9", "\xE2\x82\xAC", "\xFF", "\x80", "\xC2\xA0", "\xD9\xA3",
  };
  std::uniform_int_distribution<std::size_t> length(0, 7);
  std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
  std::string name;
  for (std::size_t n = length(random); n > 0; --n) name += pieces[pick(random)];
  return name;
}

TEST_F(VersionOrderTest, ComparisonIsAStrictWeakOrderingOnGeneratedNames) {
  // A fixed seed keeps the generated names, and so any failure, the same on every run.
  std::mt19937_64 random(0x5EED0105);
  std::vector<std::string> names;
  for (int i = 0; i < 4000; ++i) names.push_back(randomName(random));

  // Every name must compare equal to itself.
  for (const std::string& name : names) ASSERT_EQ(compare(name, name), 0) << name;

  // Antisymmetry on every pair of a subset.
  for (std::size_t i = 0; i < 400; ++i) {
    for (std::size_t j = 0; j < 400; ++j) {
      const std::int64_t forward = compare(names[i], names[j]);
      // Only -1, 0 or 1 are allowed, so the reverse comparison can be checked against the plain
      // negation.
      ASSERT_TRUE(forward == -1 || forward == 0 || forward == 1);
      ASSERT_EQ(compare(names[j], names[i]), -forward) << names[i] << " / " << names[j];
    }
  }

  // Transitivity on random triples (of "below" and of "equal").
  std::uniform_int_distribution<std::size_t> index(0, names.size() - 1);
  for (int n = 0; n < 100000; ++n) {
    const std::string& a = names[index(random)];
    const std::string& b = names[index(random)];
    const std::string& c = names[index(random)];
    const std::int64_t ab = compare(a, b);
    const std::int64_t bc = compare(b, c);
    // When a is not above b and b is not above c, a against c must be the stronger result: 0 only
    // when both are 0, otherwise -1.
    if (ab <= 0 && bc <= 0) {
      ASSERT_EQ(compare(a, c), std::min(ab, bc)) << a << " / " << b << " / " << c;
    }
  }

  // Sorted with the comparison, the names fall into runs of equal names, and
  // any two names of different runs compare in sorted order.
  std::vector<std::string> sorted = names;
  std::stable_sort(sorted.begin(), sorted.end(),
                   [this](const std::string& a, const std::string& b) { return compare(a, b) < 0; });
  std::vector<std::size_t> run(sorted.size(), 0);
  for (std::size_t i = 1; i < sorted.size(); ++i) {
    const std::int64_t order = compare(sorted[i - 1], sorted[i]);
    ASSERT_LE(order, 0) << sorted[i - 1] << " / " << sorted[i];
    // The run number rises at each strict step between neighbours: for neighbour results 0, -1, 0
    // the runs are 0, 0, 1, 1.
    run[i] = run[i - 1] + (order < 0 ? 1 : 0);
  }
  for (int n = 0; n < 100000; ++n) {
    std::size_t i = index(random), j = index(random);
    if (i > j) std::swap(i, j);
    // Names in the same run must compare equal and names of different runs must compare below in
    // sorted order, which checks equality groups well beyond adjacent pairs.
    ASSERT_EQ(compare(sorted[i], sorted[j]), run[i] == run[j] ? 0 : -1)
        << sorted[i] << " / " << sorted[j];
  }
}

}  // namespace
}  // namespace zun
