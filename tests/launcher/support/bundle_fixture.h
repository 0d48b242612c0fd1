#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/plist.h"

namespace zun::test {

enum class PlistFormat { Xml, Binary };
const char* formatName(PlistFormat format);

// A property-list document holding value, written independently of the
// launcher's own writer: XML by hand, binary by libplist from that XML.
std::string plistBytes(const platform::PlistValue& value, PlistFormat format);
// Writes plistBytes to path, creating parent directories.
void writePlist(const std::string& path, const platform::PlistValue& value,
                PlistFormat format = PlistFormat::Xml);

// Writes <bundlePath>/Contents/Info.plist with info.
void writeBundle(const std::string& bundlePath, const platform::PlistValue::Dictionary& info,
                 PlistFormat format = PlistFormat::Xml);

// Headers of executables, enough for the architecture reader:
// a thin 64-bit Mach-O file (little-endian, or big-endian when asked),
std::string machOThin(std::int32_t cpuType, bool bigEndian = false);
// a fat (universal) file listing cpuTypes,
std::string machOFat(const std::vector<std::int32_t>& cpuTypes);
// a little-endian 64-bit ELF file with the given e_machine (62 x86-64, 183 AArch64).
std::string elfExecutable(std::uint16_t machine);

// A strings file's text in UTF-16 with a byte-order mark.
std::string utf16WithBom(const std::string& utf8, bool bigEndian);

// The Info.plist of the launch parameters' worked example: Sample with an
// icon, pass-through allowed, and a JavaVM dictionary with main class, class
// path, options (also version-specific ones) and arguments, plus the entries
// of `moreJavaVM`.
platform::PlistValue::Dictionary workedExampleInfo(const platform::PlistValue::Dictionary& moreJavaVM = {});

// The application that the launch tests start: its Info.plist names it
// Sample and asks for Java 11 or later; its English Localizable.strings holds
// the texts of the two notices it may show.
inline constexpr const char* kSampleInfoPlist = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
  <key>CFBundleName</key><string>Sample</string>
  <key>CFBundleIdentifier</key><string>com.example.sample</string>
  <key>kvn.minVersion</key><string>11</string>
</dict>
</plist>
)";
inline constexpr const char* kSampleStrings =
    "\"AppleJavaMinVersionError\" = \"Java %@ or later is needed to run %@.\";\n"
    "\"tirsel.InternalError\" = \"Internal error: %@\";\n";

}  // namespace zun::test
