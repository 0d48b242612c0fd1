/*
 * Tests for Bundle, each building bundles and property lists in temporary directories with the
 * support helpers. Bundle::create accepts a directory only when its Info.plist, in Contents or at
 * the top, parses to a dictionary. Bundle::atPath accepts any directory. value and identifier read
 * top-level entries, and executableArchitectures reads CPU types from the header of the
 * CFBundleExecutable file. Bundle::main comes from an injected Platform path or from where the
 * running program lies, and localizedString searches .lproj tables in language-preference order.
 */
#include "platform/bundle.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "platform/files.h"
#include "platform/platform.h"
#include "support/bundle_fixture.h"
#include "support/self_process.h"
#include "support/temp_dir.h"

namespace zun::platform {
namespace {

using test::PlistFormat;

// One fixture is built per bundle shape, then each path goes through create. XML and binary plists
// under Contents, a plist at the top of the directory, and a trailing slash all give a bundle. An
// empty directory, truncated XML, an array root, a directory named Info.plist, a plain file, a
// missing path and an empty path all give null.
TEST(BundleCreate, NeedsADirectoryWithAPropertyListDictionary) {
  test::TempDir dir;
  test::writeBundle(dir / "Xml.bundle", {{"CFBundleIdentifier", "com.example.xml"}});
  test::writeBundle(dir / "Binary.bundle", {{"CFBundleIdentifier", "com.example.bin"}},
                    PlistFormat::Binary);
  test::writePlist(dir / "Flat.bundle/Info.plist",
                   PlistValue(PlistValue::Dictionary{{"CFBundleIdentifier", "com.example.flat"}}));
  test::makeDirectories(dir / "Empty.bundle");
  test::writeFile(dir / "Garbage.bundle/Contents/Info.plist", "<plist><dict><key>a</key>");
  test::writePlist(dir / "Array.bundle/Contents/Info.plist", PlistValue(PlistValue::List{"a"}));
  test::makeDirectories(dir / "DirPlist.bundle/Contents/Info.plist");
  test::writeFile(dir / "file.bundle", "");

  struct Case {
    std::string path;
    std::optional<std::string> identifier;  // none: no bundle
  } cases[] = {
      {dir / "Xml.bundle", "com.example.xml"},
      {dir / "Binary.bundle", "com.example.bin"},
      {dir / "Binary.bundle/", "com.example.bin"},
      {dir / "Flat.bundle", "com.example.flat"},
      {dir / "Empty.bundle", std::nullopt},
      {dir / "Garbage.bundle", std::nullopt},
      {dir / "Array.bundle", std::nullopt},
      {dir / "DirPlist.bundle", std::nullopt},
      {dir / "file.bundle", std::nullopt},
      {dir / "missing.bundle", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    auto bundle = Bundle::create(c.path);
    // ASSERT stops the loop before a wrong null is dereferenced below, and streaming the path
    // names the failing case.
    ASSERT_EQ(bundle != nullptr, c.identifier.has_value()) << c.path;
    if (bundle) {
      EXPECT_EQ(bundle->identifier(), c.identifier) << c.path;
    }
  }

  // bundleWithPath: takes any directory, with an empty info dictionary.
  auto empty = Bundle::atPath(dir / "Empty.bundle");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->infoDictionary().empty());
  // Garbage.bundle's Info.plist cannot be parsed, yet atPath still accepts the directory; only a
  // plain file or a missing path is refused.
  EXPECT_TRUE(Bundle::atPath(dir / "Garbage.bundle"));
  EXPECT_FALSE(Bundle::atPath(dir / "file.bundle"));
  EXPECT_FALSE(Bundle::atPath(dir / "missing.bundle"));
}

// identifier counts only a text CFBundleIdentifier, so the number 12 yields none. value returns
// top-level entries, whose nested dictionaries are searched with find, and an absent key gives
// null.
TEST(BundleValues, TopLevelValuesAndTextIdentifierOnly) {
  test::TempDir dir;
  test::writeBundle(dir / "A.bundle", {{"CFBundleIdentifier", 12},
                                       {"JavaVM", PlistValue::Dictionary{{"JVMVersion", "17"}}}});
  auto bundle = Bundle::create(dir / "A.bundle");
  ASSERT_TRUE(bundle);
  // bundlePath is the path exactly as given to create.
  EXPECT_EQ(bundle->bundlePath(), dir / "A.bundle");
  EXPECT_FALSE(bundle->identifier());
  ASSERT_TRUE(bundle->value("JavaVM"));
  EXPECT_EQ(bundle->value("JavaVM")->find("JVMVersion")->asText(), "17");
  EXPECT_FALSE(bundle->value("Missing"));
}

// Each case writes a fresh bundle whose CFBundleExecutable names a file under Contents/MacOS, then
// compares the CPU types read from it. Mach-O CPU types come out as written for thin and fat
// files, and big-endian headers are read too. ELF machines 62 and 183 map to the same x86-64 and
// arm64 constants, while 243 gives an empty list rather than none. A short fat header, a class
// file, a script, an empty file or no file give none.
TEST(BundleArchitectures, ReadFromTheExecutableHeader) {
  struct Case {
    const char* name;
    std::optional<std::string> executable;  // none: no file at all
    std::optional<std::vector<std::int64_t>> expected;
  } cases[] = {
      {"thin x86-64", test::machOThin(0x01000007), std::vector<std::int64_t>{kCpuTypeX86_64}},
      {"thin arm64", test::machOThin(0x0100000C), std::vector<std::int64_t>{kCpuTypeArm64}},
      {"thin big-endian", test::machOThin(18, true), std::vector<std::int64_t>{18}},
      {"fat", test::machOFat({0x01000007, 0x0100000C}),
       std::vector<std::int64_t>{kCpuTypeX86_64, kCpuTypeArm64}},
      {"fat arm64 only", test::machOFat({0x0100000C}), std::vector<std::int64_t>{kCpuTypeArm64}},
      {"ELF x86-64", test::elfExecutable(62), std::vector<std::int64_t>{kCpuTypeX86_64}},
      {"ELF AArch64", test::elfExecutable(183), std::vector<std::int64_t>{kCpuTypeArm64}},
      {"ELF RISC-V", test::elfExecutable(243), std::vector<std::int64_t>{}},
      {"fat cut short", test::machOFat({0x01000007, 0x0100000C}).substr(0, 20), std::nullopt},
      {"Java class file", std::string("\xCA\xFE\xBA\xBE\x00\x00\x00\x34", 8) + std::string(64, 'x'),
       std::nullopt},
      {"script", std::string("#!/bin/sh\nexit 0\n"), std::nullopt},
      {"empty", std::string(), std::nullopt},
      {"missing", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    test::TempDir dir;
    test::writeBundle(dir / "R.bundle", {{"CFBundleExecutable", "libjli.dylib"}});
    if (c.executable) test::writeFile(dir / "R.bundle/Contents/MacOS/libjli.dylib", *c.executable);
    // create is dereferenced without a check because the plist written above is always a
    // dictionary.
    EXPECT_EQ(Bundle::create(dir / "R.bundle")->executableArchitectures(), c.expected) << c.name;
  }

  // These bundles name no executable, name a directory, or name a FIFO, so no file header can be
  // read.
  test::TempDir dir;
  test::writeBundle(dir / "NoName.bundle", {});
  test::writeBundle(dir / "Dir.bundle", {{"CFBundleExecutable", "x"}});
  test::makeDirectories(dir / "Dir.bundle/Contents/MacOS/x");
  test::writeBundle(dir / "Fifo.bundle", {{"CFBundleExecutable", "x"}});
  test::makeDirectories(dir / "Fifo.bundle/Contents/MacOS");
  ASSERT_EQ(mkfifo((dir / "Fifo.bundle/Contents/MacOS/x").c_str(), 0600), 0);
  EXPECT_FALSE(Bundle::create(dir / "NoName.bundle")->executableArchitectures());
  EXPECT_FALSE(Bundle::create(dir / "Dir.bundle")->executableArchitectures());
  // Opening a FIFO with a blocking read would wait for a writer that never comes, so finishing at
  // all is part of this check.
  EXPECT_FALSE(Bundle::create(dir / "Fifo.bundle")->executableArchitectures());  // no hang
}

// While the ScopedPlatform lives, Platform's mainBundlePath decides main. After the block ends,
// main falls back to the directory holding the test program.
TEST(BundleMain, InjectedLocationAndExecutableDirectory) {
  test::TempDir dir;
  test::writeBundle(dir / "Sample.app", {{"CFBundleName", "Sample"}});
  {
    Platform platform;
    platform.mainBundlePath = dir / "Sample.app";
    // The injection is limited to this block, and the check after the block relies on it being
    // undone.
    ScopedPlatform scoped(platform);
    EXPECT_EQ(Bundle::main().bundlePath(), dir / "Sample.app");
    EXPECT_EQ(Bundle::main().value("CFBundleName")->asText(), "Sample");
  }
  // A test program does not lie in a Contents/MacOS directory.
  EXPECT_EQ(Bundle::main().bundlePath(), deleteLastPathComponent(test::selfExecutable()));
}

// The DISABLED_ prefix keeps this out of normal runs. The next test runs it by name, and its
// results return through childReport.
TEST(BundleMain, DISABLED_ChildReportsMainBundle) {
  ZUN_CHILD_ONLY();
  Bundle main = Bundle::main();
  test::childReport(main.bundlePath());
  const PlistValue* name = main.value("CFBundleName");
  // A missing CFBundleName is reported as "(none)", so the parent always receives two reports.
  test::childReport(name ? name->asText() : "(none)");
}

// The test binary is copied into Sample.app/Contents/MacOS and the child test runs from there.
// main should then name Sample.app, two levels above the program, and read its CFBundleName.
TEST(BundleMain, ExecutableInsideContentsMacOSNamesTheApplication) {
  test::TempDir dir;
  test::writeBundle(dir / "Sample.app", {{"CFBundleName", "Sample"}});
  std::string program = dir / "Sample.app/Contents/MacOS/program";
  test::makeDirectories(dir / "Sample.app/Contents/MacOS");
  std::filesystem::copy_file(test::selfExecutable(), program);
  // Passing program makes the copy, not the original binary, run the child test.
  auto result = test::runChildTest("BundleMain.DISABLED_ChildReportsMainBundle", {}, program);
  // The child's stdout and stderr are printed on failure to show why it failed.
  ASSERT_EQ(result.status, 0) << result.out << result.err;
  EXPECT_EQ(test::childReports(result), (std::vector<std::string>{dir / "Sample.app", "Sample"}));
}

// The fixture points HOME at an empty temporary directory and clears LC_ALL, LC_MESSAGES and LANG,
// so the language order depends only on what each test sets. writeTable writes a one-entry
// Localizable.strings under B.bundle, and lookUp asks atPath's bundle for a key.
class LocalizedStrings : public ::testing::Test {
 protected:
  void SetUp() override {
    // HOME matters because the global preferences plist under it supplies AppleLanguages.
    setenv("HOME", home_.path().c_str(), 1);
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) unsetenv(name);
  }
  void writeTable(const std::string& relative, const std::string& key, const std::string& value) {
    // The entry is written as "key" = "value"; with no escaping, so keys and values must not
    // contain quotes.
    test::writeFile(dir_ / ("B.bundle/" + relative + "/Localizable.strings"),
                    "\"" + key + "\" = \"" + value + "\";\n");
  }
  std::string lookUp(const std::string& key) {
    return Bundle::atPath(dir_ / "B.bundle")->localizedString(key);
  }
  test::TempDir home_, dir_;
};

// With no language set, the development region fr beats en. LANG then picks de, and LC_ALL
// outranks LANG to pick the pt_BR folder.
TEST_F(LocalizedStrings, PreferredLanguageFirstThenFallbacks) {
  test::writeBundle(dir_ / "B.bundle", {{"CFBundleDevelopmentRegion", "fr"}});
  writeTable("Contents/Resources/en.lproj", "k", "english");
  writeTable("Contents/Resources/fr.lproj", "k", "français");
  writeTable("Contents/Resources/de.lproj", "k", "deutsch");
  writeTable("Contents/Resources/Base.lproj", "only-base", "base");
  writeTable("Contents/Resources/pt_BR.lproj", "k", "português");

  EXPECT_EQ(lookUp("k"), "français");  // the development region before "en"
  setenv("LANG", "de_DE.UTF-8", 1);
  EXPECT_EQ(lookUp("k"), "deutsch");
  setenv("LC_ALL", "pt_BR.UTF-8", 1);
  EXPECT_EQ(lookUp("k"), "português");
  // LANG is still de here, so the english result below can only come from AppleLanguages.
  unsetenv("LC_ALL");

  // AppleLanguages comes before the environment; "en-US" falls back to "en".
  PlistValue::Dictionary global{{"AppleLanguages", PlistValue::List{"en-US", "de"}}};
  test::writePlist(home_ / "Library/Preferences/.GlobalPreferences.plist", PlistValue(global));
  EXPECT_EQ(lookUp("k"), "english");

  // A key found only in Base.lproj is still returned, and a key in no table comes back as the key
  // itself.
  EXPECT_EQ(lookUp("only-base"), "base");
  EXPECT_EQ(lookUp("NonWritablePackDir"), "NonWritablePackDir");
}

// Each table location gets its own bundle with no Info.plist, since atPath needs only a directory.
TEST_F(LocalizedStrings, EachSupportedPlaceOfTheTable) {
  for (const char* place : {"Contents/Resources/en.lproj", "Resources/en.lproj", "en.lproj"}) {
    test::TempDir dir;
    test::writeFile(dir / (std::string("B.bundle/") + place + "/Localizable.strings"),
                    "\"k\" = \"found\";");
    EXPECT_EQ(Bundle::atPath(dir / "B.bundle")->localizedString("k"), "found") << place;
  }
}

// Every candidate table is unusable: en has an unterminated string, Base is a directory, and fr is
// a FIFO. The lookup falls back to the key without hanging on the FIFO.
TEST_F(LocalizedStrings, MalformedTableIsSkipped) {
  test::makeDirectories(dir_ / "B.bundle");
  test::writeFile(dir_ / "B.bundle/en.lproj/Localizable.strings", "\"k\" = \"broken");
  test::makeDirectories(dir_ / "B.bundle/Base.lproj/Localizable.strings");
  test::makeDirectories(dir_ / "B.bundle/fr.lproj");
  ASSERT_EQ(mkfifo((dir_ / "B.bundle/fr.lproj/Localizable.strings").c_str(), 0600), 0);
  setenv("LANG", "fr_FR.UTF-8", 1);
  EXPECT_EQ(lookUp("k"), "k");
  // A malformed AppleLanguages default does not matter either.
  test::writePlist(home_ / "Library/Preferences/.GlobalPreferences.plist",
                   PlistValue(PlistValue::Dictionary{{"AppleLanguages", "de"}}));
  // AppleLanguages given as text instead of a list is ignored, so the key comes back again.
  EXPECT_EQ(lookUp("k"), "k");
}

}  // namespace
}  // namespace zun::platform
