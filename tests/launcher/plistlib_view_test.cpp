/*
 * Checks plistlibView, which shows a property list as Python's plistlib reads it: dictionary keys
 * sorted, each value tagged with its type except booleans, or a short reason when plistlib refuses
 * the file or its top is no dictionary. Each test skips without /usr/bin/python3 and plistlib.
 */
#include "support/plistlib_view.h"

#include <gtest/gtest.h>

#include "platform/plist.h"
#include "support/bundle_fixture.h"
#include "support/temp_dir.h"

namespace zun::test {
namespace {

using platform::PlistValue;

TEST(PlistlibView, ShowsEveryValueWithItsType) {
  if (!plistlibAvailable()) GTEST_SKIP() << "no /usr/bin/python3 with plistlib";
  TempDir dir;
  // A raw CR in XML text reads as LF, so the CR is a character reference.
  writeFile(dir / "lines.plist",
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
            "<key>lf</key><string>a&#10;b</string><key>cr</key><string>a&#13;b</string>"
            "</dict></plist>\n");
  // Keys come out sorted, and the control characters print as escapes, so LF and CR stay distinct.
  EXPECT_EQ(plistlibView(dir / "lines.plist"), "{'cr': str 'a\\rb', 'lf': str 'a\\nb'}");
  // The extra pair appears among the file's entries in key order; its NUL survives because the
  // string is built with length 3.
  EXPECT_EQ(plistlibView(dir / "lines.plist", std::pair{"b\xC3\xA9", std::string("x\0y", 3)}),
            "{'b\xC3\xA9': str 'x\\x00y', 'cr': str 'a\\rb', 'lf': str 'a\\nb'}");

  writePlist(dir / "kinds.plist",
             PlistValue(PlistValue::Dictionary{
                 {"yes", true},
                 {"int", 1},
                 {"real", 0.1},
                 {"data", PlistValue::Data{0, 255}},
                 {"date", PlistValue::Date{86400}},
                 {"list", PlistValue::List{false, "t", PlistValue::Dictionary{{"n", -2}}}},
             }),
             PlistFormat::Binary);
  // Date 86400 is one day past the 2001-01-01 epoch, and data prints as hex.
  EXPECT_EQ(plistlibView(dir / "kinds.plist"),
            "{'data': data 00ff, 'date': date 2001-01-02T00:00:00, 'int': int 1, "
            "'list': [False, str 't', {'n': int -2}], 'real': real 0.1, 'yes': True}");
}

TEST(PlistlibView, SaysWhenPlistlibRefusesTheFile) {
  if (!plistlibAvailable()) GTEST_SKIP() << "no /usr/bin/python3 with plistlib";
  TempDir dir;
  writeFile(dir / "text.plist", "not a property list");
  EXPECT_EQ(plistlibView(dir / "text.plist"), "unreadable: InvalidFileException");
  writePlist(dir / "list.plist", PlistValue(PlistValue::List{1}), PlistFormat::Binary);
  // With a list at the top, the extra pair is not shown.
  EXPECT_EQ(plistlibView(dir / "list.plist", std::pair{"k", "v"}), "not a dictionary: [int 1]");
}

}  // namespace
}  // namespace zun::test
