#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <plist/plist.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>

#include "platform/files.h"
#include "platform/platform.h"
#include "platform/user_defaults.h"
#include "support/bundle_fixture.h"
#include "support/plistlib_view.h"
#include "support/self_process.h"
#include "support/temp_dir.h"

namespace zun::platform {
namespace {

constexpr UserDefaults::Outcome kStored = UserDefaults::Outcome::Stored;
constexpr UserDefaults::Outcome kLeftAsItIs = UserDefaults::Outcome::LeftAsItIs;

const std::string kXmlHead = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">";
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

using PlistHandle = std::unique_ptr<void, decltype(&plist_free)>;

PlistHandle parsed(std::string_view bytes) {
  if (bytes.starts_with(kByteOrderMark)) bytes.remove_prefix(kByteOrderMark.size());
  plist_t root = nullptr;
  plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &root);
  return PlistHandle(root, &plist_free);
}

// The binary list of the same tree, as libplist writes it.
std::string binaryOf(const std::string& xml) {
  PlistHandle root = parsed(xml);
  char* bytes = nullptr;
  uint32_t length = 0;
  if (root) plist_to_bin(root.get(), &bytes, &length);
  std::string binary = bytes ? std::string(bytes, length) : std::string();
  std::free(bytes);
  return binary;
}

// libplist's own tree of bytes, shown as its XML, so that two files compare
// value for value; optionally with AppleWindowTabbingMode set to
// tabbingMode, or with the key `without` removed.
std::string treeText(std::string_view bytes, const char* tabbingMode = nullptr,
                     const char* without = nullptr) {
  PlistHandle root = parsed(bytes);
  if (!root) return "(not a property list)";
  if (tabbingMode) plist_dict_set_item(root.get(), "AppleWindowTabbingMode", plist_new_string(tabbingMode));
  if (without) plist_dict_remove_item(root.get(), without);
  char* xml = nullptr;
  uint32_t length = 0;
  plist_to_xml(root.get(), &xml, &length);
  std::string text = xml ? std::string(xml, length) : std::string();
  std::free(xml);
  return text;
}

enum class FileForm { Xml, XmlWithByteOrderMark, Binary };

const char* formName(FileForm form) {
  switch (form) {
    case FileForm::Xml: return "XML";
    case FileForm::XmlWithByteOrderMark: return "XML with a byte-order mark";
    case FileForm::Binary: return "binary";
  }
  return "?";
}

std::string inForm(const std::string& xml, FileForm form) {
  switch (form) {
    case FileForm::Xml: return xml;
    case FileForm::XmlWithByteOrderMark: return std::string(kByteOrderMark) + xml;
    case FileForm::Binary: return binaryOf(xml);
  }
  return xml;
}

mode_t modeOf(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

class UserDefaultsTest : public ::testing::Test {
 protected:
  void SetUp() override { setenv("HOME", home_.path().c_str(), 1); }
  std::string prefs(const std::string& file) { return home_ / ("Library/Preferences/" + file); }
  test::TempDir home_;
};

TEST_F(UserDefaultsTest, ApplicationDomainThenGlobalDomain) {
  test::writePlist(prefs(".GlobalPreferences.plist"),
                   PlistValue(PlistValue::Dictionary{{"AppleLocale", "de_DE"}, {"shared", "global"}}));
  test::writePlist(prefs("com.example.app.plist"),
                   PlistValue(PlistValue::Dictionary{{"shared", "app"}}), test::PlistFormat::Binary);
  UserDefaults defaults("com.example.app");
  EXPECT_EQ(defaults.object("shared"), PlistValue("app"));
  EXPECT_EQ(defaults.object("AppleLocale"), PlistValue("de_DE"));
  EXPECT_FALSE(defaults.object("missing"));
}

TEST_F(UserDefaultsTest, WriteCreatesTheFileAndKeepsOtherKeys) {
  UserDefaults defaults("com.example.app");
  // No Preferences directory yet.
  ASSERT_EQ(defaults.setValue("AppleWindowTabbingMode", PlistValue("manual")).outcome, kStored);
  ASSERT_EQ(defaults.setValue("other", PlistValue(3)).outcome, kStored);
  auto stored = readPropertyList(prefs("com.example.app.plist"));
  ASSERT_TRUE(stored);
  EXPECT_EQ(*stored, PlistValue(PlistValue::Dictionary{{"AppleWindowTabbingMode", "manual"},
                                                      {"other", 3}}));

  // A domain cannot name a file outside the preferences directory.
  UserDefaults escaping("../escaped");
  ASSERT_EQ(escaping.setValue("k", PlistValue("v")).outcome, kStored);
  EXPECT_FALSE(fileExists(home_ / "Library/escaped.plist"));
  EXPECT_EQ(escaping.object("k"), PlistValue("v"));
}

// A rewrite changes nothing that another reader sees: each file, with one
// more key "keep" of its own, either comes back to Python's plistlib (a
// reader independent of libplist) as it was plus the key, in its own format,
// or is left byte for byte as it was, with a reason that names what stood
// in the way, when the launcher cannot carry it whole. Binary files are
// libplist's conversion of the XML, where that conversion is faithful.
TEST_F(UserDefaultsTest, ARewriteChangesNothingAnotherReaderSees) {
  if (!test::plistlibAvailable())
    GTEST_SKIP() << "needs /usr/bin/python3 with plistlib as the independent reader "
                    "(scripts/deps installs python3)";
  enum Expect { Rewritten, LeftAlone, NoBinary };
  const std::string kHolds = "holds what could not be written back as it is: ";
  const struct {
    const char* name;
    std::string
        entries;  // of the file's top dictionary, or the whole file when it starts with "<?"
    Expect xml, binary;
    std::string why = {};  // the reason given for leaving the XML file alone, after its path
  } cases[] = {
      // Values every writer carries.
      {"date in 1900", "<key>d</key><date>1900-01-01T00:00:00Z</date>", Rewritten, Rewritten},
      {"date in 2070", "<key>d</key><date>2070-06-01T12:30:00Z</date>", Rewritten, Rewritten},
      {"date in 4001", "<key>d</key><date>4001-01-01T00:00:00Z</date>", Rewritten, Rewritten},
      {"data", "<key>blob</key><data>AAEC/w==</data><key>none</key><data></data>", Rewritten,
       Rewritten},
      {"nested containers",
       "<key>outer</key><dict><key>list</key><array><integer>1</integer><dict><key>deep</key>"
       "<array><string>x</string><array/></array></dict></array><key>empty</key><dict/></dict>",
       Rewritten, Rewritten},
      {"integers at the ends of the range",
       "<key>a</key><integer>18446744073709551615</integer><key>b</"
       "key><integer>9223372036854775808</integer>"
       "<key>c</key><integer>-9223372036854775808</integer><key>d</key><integer>-7</integer>",
       Rewritten, Rewritten},
      {"reals",
       "<key>a</key><real>0.1</real><key>b</key><real>-2.5e-300</real>"
       "<key>c</key><real>1.7976931348623157e308</real>",
       Rewritten, Rewritten},
      {"texts",
       "<key>t</key><string>h\xC3\xA9llo \xE2\x9C\x93 \xF0\x9F\x98\x80 &lt;&amp;&gt;</string>"
       "<key>e</key><string></string><key>yes</key><true/><key>no</key><false/>",
       Rewritten, Rewritten},
      {"carriage return", "<key>t</key><string>line1&#13;line2&#13;\n</string>", Rewritten,
       Rewritten},
      {"comment and CDATA in a text",
       "<key>t</key><string>a<!-- not text -->b<![CDATA[<c>]]></string>", Rewritten, Rewritten},
      // Values libplist reads leniently or writes otherwise: some other
      // reader would see them change.
      {"distant past", "<key>d</key><date>0001-01-01T00:00:00Z</date>", LeftAlone, Rewritten,
       "would be written unreadably: the date \"1-01-01T00:00:00Z\""},
      {"year 999", "<key>d</key><date>0999-12-31T23:59:59Z</date>", LeftAlone, Rewritten,
       "would be written unreadably: the date \"999-12-31T23:59:59Z\""},
      {"negative zero", "<key>r</key><real>-0.0</real>", LeftAlone, Rewritten,
       "would read back otherwise once written, at r"},
      {"ISO-8859-1",
       "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><plist version=\"1.0\"><dict>"
       "<key>keep</key><string>me</string><key>c</key><string>caf\xE9</string></dict></plist>",
       LeftAlone, NoBinary, kHolds + "the encoding \"ISO-8859-1\", not UTF-8"},
      {"windows-1252",
       "<?xml version=\"1.0\" encoding=\"windows-1252\"?><plist version=\"1.0\"><dict>"
       "<key>keep</key><string>me</string><key>c</key><string>caf\xE9</string></dict></plist>",
       LeftAlone, NoBinary, kHolds + "the encoding \"windows-1252\", not UTF-8"},
      {"below -2^63", "<key>n</key><integer>-9223372036854775809</integer>", LeftAlone, NoBinary,
       kHolds + "the integer \"-9223372036854775809\""},
      {"2^70", "<key>n</key><integer>1180591620717411303424</integer>", LeftAlone, NoBinary,
       kHolds + "the integer \"1180591620717411303424\""},
      {"empty integer", "<key>n</key><integer></integer>", LeftAlone, NoBinary,
       kHolds + "the integer \"\""},
      {"integer with letters", "<key>n</key><integer>12abc</integer>", LeftAlone, NoBinary,
       kHolds + "the integer \"12abc\""},
      {"real that is no number", "<key>r</key><real>abc</real>", LeftAlone, NoBinary,
       kHolds + "the real \"abc\""},
      {"data that is not base64", "<key>b</key><data>!!!notbase64</data>", LeftAlone, NoBinary,
       kHolds + "data that is not base64"},
      {"date without a day", "<key>d</key><date>2020-05Z</date>", LeftAlone, NoBinary,
       kHolds + "the date \"2020-05Z\""},
      {"date with a fraction", "<key>d</key><date>2020-05-01T12:00:00.5Z</date>", LeftAlone,
       NoBinary, kHolds + "the date \"2020-05-01T12:00:00.5Z\""},
      {"a key twice", "<key>k</key><string>1</string><key>k</key><string>2</string>", LeftAlone,
       NoBinary, kHolds + "the key \"k\" twice"},
      {"an entity of its own",
       "<?xml version=\"1.0\"?><!DOCTYPE plist [<!ENTITY e \"x\">]><plist version=\"1.0\"><dict>"
       "<key>keep</key><string>me</string><key>t</key><string>&e;</string></dict></plist>",
       LeftAlone, NoBinary, kHolds + "declarations of its own in the document type"},
      {"a text that is not UTF-8", "<key>t</key><string>\xCD\xCD\x97mple</string>", LeftAlone,
       NoBinary, kHolds + "not UTF-8"},
      {"a key that is not UTF-8", "<key>caf\xE9</key><true/>", LeftAlone, NoBinary,
       kHolds + "not UTF-8"},
  };
  const std::string path = prefs("com.example.app.plist");
  UserDefaults defaults("com.example.app");
  for (const auto& c : cases) {
    const std::string xml = c.entries.starts_with("<?")
                                ? c.entries
                                : kXmlHead + "<dict><key>keep</key><string>me</string>" +
                                      c.entries + "</dict></plist>\n";
    for (FileForm form : {FileForm::Xml, FileForm::XmlWithByteOrderMark, FileForm::Binary}) {
      const Expect expect = form == FileForm::Binary ? c.binary : c.xml;
      if (expect == NoBinary) continue;
      SCOPED_TRACE(std::string(c.name) + " in " + formName(form));
      const std::string original = inForm(xml, form);
      test::writeFile(path, original);
      const std::string before = test::plistlibView(
          path, std::pair<std::string, std::string>("AppleWindowTabbingMode", "manual"));

      const UserDefaults::Result result =
          defaults.setValue("AppleWindowTabbingMode", PlistValue("manual"));
      if (expect == LeftAlone) {
        EXPECT_EQ(result.outcome, kLeftAsItIs);
        EXPECT_EQ(test::readFile(path), original);
        EXPECT_EQ(result.reason, path + " " + c.why);
      } else {
        EXPECT_EQ(result.outcome, kStored) << result.reason;
        const std::string written = test::readFile(path);
        EXPECT_EQ(written.starts_with("bplist00"), form == FileForm::Binary);
        EXPECT_EQ(test::plistlibView(path), before);
        EXPECT_EQ(defaults.object("keep"), PlistValue("me"));
      }
      EXPECT_EQ(listDirectory(prefs("")), std::vector<std::string>{"com.example.app.plist"});
    }
  }
}

// A file that is there but cannot be read whole may hold the user's keys in
// a form the library does not take: it stays as it is, byte for byte.
TEST_F(UserDefaultsTest, AFileThatCannotBeReadWholeIsLeftByteForByte) {
  std::string nulInText = binaryOf(kXmlHead + "<dict><key>k</key><string>aXb</string></dict></plist>");
  nulInText[nulInText.find("aXb") + 1] = '\0';
  std::string nulInKey = binaryOf(kXmlHead + "<dict><key>aXb</key><true/></dict></plist>");
  nulInKey[nulInKey.find("aXb") + 1] = '\0';
  // An ASCII text object holding a byte above 127: read, but written back
  // it would be another text.
  std::string highAscii = binaryOf(kXmlHead + "<dict><key>k</key><string>cafe</string></dict></plist>");
  highAscii[highAscii.find("cafe") + 3] = '\xE9';
  const std::string valid = kXmlHead + "<dict><key>k</key><string>v</string></dict></plist>";
  using namespace std::string_literals;
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"old text format", "{ key = value; list = (a, b); nested = { x = 1; }; }\n"},
      {"binary, NUL in a text", nulInText},
      {"binary, NUL in a key", nulInKey},
      {"binary, ASCII text above 127", highAscii},
      {"XML, NUL in a text", kXmlHead + "<dict><key>k</key><string>a\0b</string></dict></plist>"s},
      {"XML, NUL in a key", kXmlHead + "<dict><key>a\0b</key><true/></dict></plist>"s},
      {"XML, NUL as a reference", kXmlHead + "<dict><key>k</key><string>a&#0;b</string></dict></plist>"},
      {"top level is a list", kXmlHead + "<array><string>mine</string></array></plist>"},
      {"top level is a text", binaryOf(kXmlHead + "<string>mine</string></plist>")},
      {"truncated XML", valid.substr(0, valid.size() - 20)},
      {"truncated binary", binaryOf(valid).substr(0, 30)},
      {"XML in UTF-16", "\xFF\xFE<\0p\0l\0i\0s\0t\0>\0"s},
      {"plain text", "just some text"},
      {"white space", "\n"},
  };
  const std::string path = prefs("com.example.app.plist");
  UserDefaults defaults("com.example.app");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::writeFile(path, c.bytes);
    ASSERT_EQ(chmod(path.c_str(), 0600), 0);
    EXPECT_EQ(defaults.setValue("AppleWindowTabbingMode", PlistValue("manual")).outcome,
              kLeftAsItIs);
    EXPECT_EQ(test::readFile(path), c.bytes);
    EXPECT_EQ(modeOf(path), 0600u);
    EXPECT_EQ(listDirectory(prefs("")), std::vector<std::string>{"com.example.app.plist"});
  }
}

// The file keeps its permission bits, also when it was empty (and so gains
// just the key), and its owner and group.
TEST_F(UserDefaultsTest, TheFileKeepsItsModeAndOwner) {
  const std::string path = prefs("com.example.app.plist");
  const std::string xml = kXmlHead + "<dict><key>secret</key><string>s</string></dict></plist>";
  UserDefaults defaults("com.example.app");
  for (const std::string& bytes : {xml, binaryOf(xml), std::string()}) {
    for (mode_t mode : {0600, 0640, 0604, 0400, 0660}) {
      SCOPED_TRACE(testing::Message() << std::oct << mode << " " << bytes.substr(0, 8));
      std::filesystem::remove(path);
      test::writeFile(path, bytes);
      ASSERT_EQ(chmod(path.c_str(), mode), 0);
      ASSERT_EQ(defaults.setValue("AppleWindowTabbingMode", PlistValue("manual")).outcome, kStored);
      EXPECT_EQ(modeOf(path), mode);
      EXPECT_EQ(defaults.object("AppleWindowTabbingMode"), PlistValue("manual"));
      EXPECT_EQ(defaults.object("secret"),
                bytes.empty() ? std::nullopt : std::optional(PlistValue("s")));
    }
  }

  if (geteuid() != 0) GTEST_SKIP() << "giving a file to another owner needs root";
  test::writeFile(path, xml);
  ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
  ASSERT_EQ(defaults.setValue("AppleWindowTabbingMode", PlistValue("automatic")).outcome, kStored);
  struct stat info {};
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, 65534u);
  EXPECT_EQ(info.st_gid, 65534u);
}

// A symbolic link standing for the file (dotfiles kept elsewhere) stays; the
// end of its chain gains the key in its own directory. A link that leads
// nowhere is left alone.
TEST_F(UserDefaultsTest, ASymbolicLinkStaysAndItsTargetIsWritten) {
  const std::string path = prefs("com.example.app.plist");
  const std::string xml =
      kXmlHead + "<dict><key>kept</key><date>4001-01-01T00:00:00Z</date></dict></plist>";
  const struct {
    const char* name;
    std::vector<std::pair<std::string, std::string>> links;  // link, what it names
    std::string target;  // the file written; "" for a link left alone
  } cases[] = {
      {"absolute link", {{path, home_ / "dotfiles/app.plist"}}, home_ / "dotfiles/app.plist"},
      {"chain of relative links",
       {{path, "../../links/first.plist"}, {home_ / "links/first.plist", "../dotfiles/app.plist"}},
       home_ / "dotfiles/app.plist"},
      {"dangling link", {{path, home_ / "dotfiles/missing.plist"}}, ""},
      {"loop", {{path, "other.plist"}, {prefs("other.plist"), "com.example.app.plist"}}, ""},
  };
  UserDefaults defaults("com.example.app");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* dir : {"Library/Preferences", "dotfiles", "links"}) {
      std::filesystem::remove_all(home_ / dir);
      test::makeDirectories(home_ / dir);
    }
    if (!c.target.empty()) {
      test::writeFile(c.target, xml);
      ASSERT_EQ(chmod(c.target.c_str(), 0600), 0);
    }
    for (const auto& [link, names] : c.links) ASSERT_EQ(symlink(names.c_str(), link.c_str()), 0);

    const auto outcome = defaults.setValue("AppleWindowTabbingMode", PlistValue("manual")).outcome;
    for (const auto& [link, names] : c.links) EXPECT_EQ(std::filesystem::read_symlink(link), names);
    if (c.target.empty()) {
      EXPECT_EQ(outcome, kLeftAsItIs);
      EXPECT_EQ(listDirectory(home_ / "dotfiles")->size(), 0u);
      continue;
    }
    ASSERT_EQ(outcome, kStored);
    EXPECT_EQ(treeText(test::readFile(c.target)), treeText(xml, "manual"));
    EXPECT_EQ(modeOf(c.target), 0600u);
    EXPECT_EQ(listDirectory(home_ / "dotfiles"), std::vector<std::string>{"app.plist"});
    EXPECT_EQ(defaults.object("AppleWindowTabbingMode"), PlistValue("manual"));
  }
}

// Many launches at once: each write replaces the file whole, so that every
// reader meanwhile finds all of the user's values, and no temporary file
// stays behind.
TEST_F(UserDefaultsTest, ConcurrentWritersNeverLeaveAPartialFile) {
  const std::string path = prefs("com.example.app.plist");
  const std::string xml = kXmlHead + "<dict><key>kept</key><date>4001-01-01T00:00:00Z</date>"
                          "<key>list</key><array><integer>18446744073709551615</integer></array>"
                          "</dict></plist>";
  test::writeFile(path, xml);
  ASSERT_EQ(chmod(path.c_str(), 0600), 0);
  const std::string expected = treeText(xml);

  constexpr int kWriters = 6, kWrites = 25;
  std::vector<pid_t> writers;
  for (int w = 0; w < kWriters; ++w) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      UserDefaults defaults("com.example.app");
      for (int i = 0; i < kWrites; ++i) {
        // Alternating, so that each call finds the other value and writes.
        const char* value = (i + w) % 2 ? "manual" : "automatic";
        // A writer that keeps finding the file rewritten by the others
        // leaves it to them.
        const UserDefaults::Result result =
            defaults.setValue("AppleWindowTabbingMode", PlistValue(value));
        if (result.outcome != kStored &&
            result.reason != path + " was written by another program each time")
          _exit(1);
      }
      _exit(0);
    }
    writers.push_back(pid);
  }

  int reads = 0, running = kWriters, failed = 0;
  std::string firstBadRead;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (running > 0 && std::chrono::steady_clock::now() < deadline) {
    const mode_t mode = modeOf(path);
    const std::string values = treeText(test::readFile(path), nullptr, "AppleWindowTabbingMode");
    ++reads;
    if (firstBadRead.empty() && (values != expected || mode != 0600))
      firstBadRead = "read " + std::to_string(reads) + ", mode " + std::to_string(mode) + ":\n" + values;
    for (pid_t& pid : writers) {
      int status = 0;
      if (pid > 0 && waitpid(pid, &status, WNOHANG) == pid) {
        pid = 0;
        --running;
        failed += !(WIFEXITED(status) && WEXITSTATUS(status) == 0);
      }
    }
  }
  for (pid_t pid : writers) {
    if (pid <= 0) continue;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  EXPECT_EQ(running, 0) << "writers still running after 120 s";
  EXPECT_EQ(failed, 0);
  EXPECT_EQ(firstBadRead, "");
  EXPECT_EQ(treeText(test::readFile(path), nullptr, "AppleWindowTabbingMode"), expected);
  EXPECT_EQ(listDirectory(prefs("")), std::vector<std::string>{"com.example.app.plist"});
}

// Another program that stores a value of its own without a lock (read,
// change, rename over) while the launcher is between its read and its
// write: the launcher starts again from what that program wrote, so both
// values stay; a program that writes every time keeps its file.
TEST_F(UserDefaultsTest, AnotherProgramsWriteMeanwhileIsKept) {
  const std::string path = prefs("com.example.app.plist");
  const std::string original =
      kXmlHead + "<dict><key>keep</key><string>me</string></dict></plist>\n";
  std::string theirs;
  int writes = 0, writesWanted = 0;
  Platform platform;
  platform.beforeReplacing = [&](const std::string& replaced) {
    if (writes == writesWanted) return;
    ++writes;
    // The other program's own copy, renamed over the file as such programs do.
    theirs = kXmlHead + "<dict><key>keep</key><string>me</string><key>theirs</key><integer>" +
             std::to_string(writes) + "</integer></dict></plist>\n";
    test::writeFile(replaced + ".other", theirs);
    ASSERT_EQ(rename((replaced + ".other").c_str(), replaced.c_str()), 0);
  };
  ScopedPlatform scoped(platform);
  UserDefaults defaults("com.example.app");

  for (int wanted : {1, 2}) {
    SCOPED_TRACE(testing::Message() << wanted << " writes of the other program");
    test::writeFile(path, original);
    writes = 0;
    writesWanted = wanted;
    ASSERT_EQ(defaults.setValue("AppleWindowTabbingMode", PlistValue("manual")).outcome, kStored);
    EXPECT_EQ(writes, wanted);
    EXPECT_EQ(defaults.object("theirs"), PlistValue(wanted));
    EXPECT_EQ(defaults.object("keep"), PlistValue("me"));
    EXPECT_EQ(defaults.object("AppleWindowTabbingMode"), PlistValue("manual"));
  }

  test::writeFile(path, original);
  writes = 0;
  writesWanted = 100;
  const UserDefaults::Result result =
      defaults.setValue("AppleWindowTabbingMode", PlistValue("manual"));
  EXPECT_EQ(result.outcome, kLeftAsItIs);
  EXPECT_EQ(result.reason, path + " was written by another program each time");
  EXPECT_EQ(writes, 3);
  EXPECT_EQ(test::readFile(path), theirs);
  EXPECT_EQ(listDirectory(prefs("")), std::vector<std::string>{"com.example.app.plist"});
}

// Launches killed while they write leave their temporary files; the next
// launch that writes removes every one of them, but not the temporary of a
// launch that is still writing.
TEST_F(UserDefaultsTest, TemporariesOfKilledLaunchesAreRemoved) {
  const std::string path = prefs("com.example.app.plist");
  test::writeFile(path, kXmlHead + "<dict><key>keep</key><string>me</string></dict></plist>\n");
  // A dated copy that the user keeps beside it is never taken for a temporary.
  const std::string copy = "com.example.app.plist.2024-12";
  test::writeFile(prefs(copy), kXmlHead + "<dict/></plist>\n");
  // A launch in a child process; meanwhile runs once, when its new file is
  // written in full, just before the rename.
  const auto launch = [&](const char* value, const std::function<void()>& meanwhile) {
    const pid_t pid = fork();
    if (pid == 0) {
      bool first = true;
      Platform platform;
      platform.beforeReplacing = [&](const std::string&) {
        if (std::exchange(first, false)) meanwhile();
      };
      ScopedPlatform scoped(platform);
      UserDefaults defaults("com.example.app");
      _exit(defaults.setValue("AppleWindowTabbingMode", PlistValue(value)).outcome == kStored ? 0
                                                                                              : 1);
    }
    return pid;
  };
  const auto entries = [&] {
    std::vector<std::string> names = listDirectory(prefs("")).value_or(std::vector<std::string>());
    std::sort(names.begin(), names.end());
    return names;
  };

  for (int i = 0; i < 5; ++i) {
    int status = 0;
    ASSERT_GT(waitpid(launch("manual", [] { raise(SIGKILL); }), &status, 0), 0);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  }
  // Each killed launch removed the one before it; the last one's stays.
  const auto temporaryOf = [](const std::string& pid) {
    return testing::MatchesRegex("com\\.example\\.app\\.plist\\.zun-client-" + pid +
                                 "-[0-9]+\\.tmp");
  };
  ASSERT_THAT(entries(),
              testing::ElementsAre("com.example.app.plist", copy, temporaryOf("[0-9]+")));

  // A launch held just before its rename until the test lets it go on.
  int ready[2], hold[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(hold), 0);
  const pid_t writing = launch("automatic", [&] {
    char c = 'r';
    if (write(ready[1], &c, 1) != 1 || read(hold[0], &c, 1) != 1) _exit(2);
  });
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);

  UserDefaults defaults("com.example.app");
  ASSERT_EQ(defaults.setValue("AppleWindowTabbingMode", PlistValue("manual")).outcome, kStored);
  EXPECT_THAT(entries(), testing::ElementsAre("com.example.app.plist", copy,
                                              temporaryOf(std::to_string(writing))));

  // Let go, it finds the file written meanwhile and stores its value into it.
  ASSERT_EQ(write(hold[1], &c, 1), 1);
  int status = 0;
  ASSERT_EQ(waitpid(writing, &status, 0), writing);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  for (int fd : {ready[0], ready[1], hold[0], hold[1]}) close(fd);
  EXPECT_EQ(defaults.object("AppleWindowTabbingMode"), PlistValue("automatic"));
  EXPECT_EQ(defaults.object("keep"), PlistValue("me"));
  EXPECT_THAT(entries(), testing::ElementsAre("com.example.app.plist", copy));
}

// A file that is there but cannot be read may hold the user's keys: it is
// never written over, and the value is not stored. (A file that another user
// owns, which root could read all the same, is launched against in
// entry_process_test.cpp.)
TEST_F(UserDefaultsTest, AFileThatCannotBeReadIsNeverWrittenOver) {
  UserDefaults defaults("com.example.app");
  const std::string path = prefs("com.example.app.plist");
  const struct {
    const char* name;
    std::function<void()> make;
    std::function<void()> check;
  } cases[] = {
      {"a FIFO (reading it could wait for ever)",
       [&] {
         test::makeDirectories(prefs(""));
         ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
       },
       [&] {
         struct stat info {};
         ASSERT_EQ(lstat(path.c_str(), &info), 0);
         EXPECT_TRUE(S_ISFIFO(info.st_mode));
       }},
      {"a file larger than the reader takes",
       [&] {
         test::writeFile(path, "<plist><dict><key>user</key><string>mine</string></dict>");
         ASSERT_EQ(truncate(path.c_str(), (64 << 20) + 1), 0);
       },
       [&] {
         EXPECT_EQ(std::filesystem::file_size(path), (64u << 20) + 1);
         EXPECT_EQ(test::readFile(path).substr(0, 21), "<plist><dict><key>use");
       }},
      {"a directory",
       [&] { test::makeDirectories(path + "/inside"); },
       [&] { EXPECT_TRUE(isDirectory(path + "/inside")); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(path);
    c.make();
    EXPECT_EQ(defaults.setValue("AppleWindowTabbingMode", PlistValue("manual")).outcome,
              kLeftAsItIs);
    c.check();
    EXPECT_FALSE(defaults.object("AppleWindowTabbingMode"));
  }
  std::filesystem::remove_all(path);
}

TEST_F(UserDefaultsTest, StoringTheSameValueAgainLeavesTheFileAlone) {
  UserDefaults defaults("com.example.app");
  ASSERT_EQ(defaults.setValue("AppleWindowTabbingMode", PlistValue("manual")).outcome, kStored);
  struct stat before {};
  ASSERT_EQ(stat(prefs("com.example.app.plist").c_str(), &before), 0);
  ASSERT_EQ(defaults.setValue("AppleWindowTabbingMode", PlistValue("manual")).outcome, kStored);
  struct stat after {};
  ASSERT_EQ(stat(prefs("com.example.app.plist").c_str(), &after), 0);
  EXPECT_EQ(before.st_ino, after.st_ino);  // an atomic replace gives a new inode

  ASSERT_EQ(defaults.setValue("AppleWindowTabbingMode", PlistValue("automatic")).outcome, kStored);
  EXPECT_EQ(defaults.object("AppleWindowTabbingMode"), PlistValue("automatic"));
}

TEST_F(UserDefaultsTest, StandardDomainIsTheMainBundleIdentifier) {
  test::TempDir dir;
  test::writeBundle(dir / "Sample.app", {{"CFBundleIdentifier", "com.example.sample"}});
  Platform platform;
  platform.mainBundlePath = dir / "Sample.app";
  ScopedPlatform scoped(platform);
  EXPECT_EQ(UserDefaults::standard().domain(), "com.example.sample");
}

// Runs in a child with the parent's HOME.
TEST(UserDefaultsChild, DISABLED_WritesThenReads) {
  ZUN_CHILD_ONLY();
  UserDefaults defaults("com.example.shared");
  ASSERT_EQ(defaults.setValue("fromChild", PlistValue(std::string("from child"))).outcome, kStored);
  auto seen = defaults.object("fromParent");
  test::childReport(seen ? seen->asText() : "(none)");
}

TEST_F(UserDefaultsTest, ValuesCrossProcesses) {
  UserDefaults defaults("com.example.shared");
  ASSERT_EQ(defaults.setValue("fromParent", PlistValue("parent")).outcome, kStored);
  test::ProcessOptions options;
  options.environment["HOME"] = home_.path();
  auto result = test::runChildTest("UserDefaultsChild.DISABLED_WritesThenReads", options);
  ASSERT_EQ(result.status, 0) << result.out << result.err;
  EXPECT_EQ(test::childReports(result), std::vector<std::string>{"parent"});
  EXPECT_EQ(defaults.object("fromChild"), PlistValue("from child"));
  EXPECT_EQ(defaults.object("fromParent"), PlistValue("parent"));
}

}  // namespace
}  // namespace zun::platform
