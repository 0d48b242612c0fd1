/*
 * Builds test fixtures as raw bytes: property lists, minimal Mach-O and ELF headers, and UTF-16
 * strings-file text. appendXml walks a PlistValue tree recursively and is the only producer of
 * plist XML here. plistBytes wraps that XML in the plist prologue and, for the binary format, has
 * libplist parse the same XML and re-encode it, so both formats carry the same value. writePlist
 * and writeBundle only add a destination path and hand the bytes to writeFile.
 */
#include "support/bundle_fixture.h"

#include <plist/plist.h>

#include <cmath>
#include <cstdio>
#include <ctime>
#include <stdexcept>

#include "support/temp_dir.h"

namespace zun::test {
namespace {

using platform::PlistValue;

// Only &, < and > are replaced, so "a<b" becomes "a&lt;b"; every other byte, multi-byte UTF-8
// included, is copied through unchanged.
std::string escapeXml(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

// Standard base64 with '=' padding: each group of three bytes becomes four characters, a final
// lone byte gives two characters plus "==", and a final pair gives three plus "=". For example,
// bytes 00 ff give the chunk 0x00ff00, indices 0, 15 and 60, and so "AP8=".
std::string base64(const PlistValue::Data& data) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < data.size(); i += 3) {
    // Bytes past the end stay zero in the 24-bit chunk, and the padding checks below emit '=' in
    // place of the characters those zero bits would give.
    std::uint32_t chunk = data[i] << 16;
    if (i + 1 < data.size()) chunk |= data[i + 1] << 8;
    if (i + 2 < data.size()) chunk |= data[i + 2];
    out += kAlphabet[chunk >> 18 & 63];
    out += kAlphabet[chunk >> 12 & 63];
    out += i + 1 < data.size() ? kAlphabet[chunk >> 6 & 63] : '=';
    out += i + 2 < data.size() ? kAlphabet[chunk & 63] : '=';
  }
  return out;
}

// Lists and dictionaries recurse once per element, so the XML nests exactly as the value does;
// dictionary keys come out in the container's iteration order.
void appendXml(std::string& out, const PlistValue& value) {
  switch (value.type()) {
    case PlistValue::Type::Text: out += "<string>" + escapeXml(value.asText()) + "</string>"; break;
    case PlistValue::Type::Boolean: out += value.asBoolean() ? "<true/>" : "<false/>"; break;
    case PlistValue::Type::Integer: out += "<integer>" + std::to_string(value.asInteger()) + "</integer>"; break;
    case PlistValue::Type::Real: {
      char buffer[64];
      // %.17g prints enough significant digits for the double to read back unchanged, so 0.1 is
      // written as 0.10000000000000001.
      std::snprintf(buffer, sizeof buffer, "%.17g", value.asReal());
      out += std::string("<real>") + buffer + "</real>";
      break;
    }
    case PlistValue::Type::Date: {
      // Fractional seconds are floored, giving whole-second dates; the constant converts the count
      // from the 2001 reference to a time_t before it is formatted in UTC.
      time_t seconds = static_cast<time_t>(std::floor(value.asDate().secondsSince2001)) + 978307200;
      tm utc;
      gmtime_r(&seconds, &utc);
      char buffer[64];
      std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%SZ", &utc);
      out += std::string("<date>") + buffer + "</date>";
      break;
    }
    case PlistValue::Type::Data: out += "<data>" + base64(value.asData()) + "</data>"; break;
    case PlistValue::Type::List:
      out += "<array>";
      for (const auto& item : value.asList()) appendXml(out, item);
      out += "</array>";
      break;
    case PlistValue::Type::Dictionary:
      out += "<dict>";
      for (const auto& [key, item] : value.asDictionary()) {
        out += "<key>" + escapeXml(key) + "</key>";
        appendXml(out, item);
      }
      out += "</dict>";
      break;
  }
}

// Appends exactly four bytes: for 0x01020304 that is 01 02 03 04 when bigEndian, else 04 03 02 01.
void put32(std::string& out, std::uint32_t value, bool bigEndian) {
  for (int i = 0; i < 4; ++i)
    out += static_cast<char>(bigEndian ? value >> (24 - 8 * i) : value >> (8 * i));
}

}  // namespace

const char* formatName(PlistFormat format) { return format == PlistFormat::Xml ? "XML" : "binary"; }

std::string plistBytes(const PlistValue& value, PlistFormat format) {
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
      "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n<plist version=\"1.0\">\n";
  appendXml(xml, value);
  xml += "\n</plist>\n";
  // XML is returned as built; the binary form is derived only from this same text.
  if (format == PlistFormat::Xml) return xml;
  plist_t root = nullptr;
  plist_from_xml(xml.data(), static_cast<uint32_t>(xml.size()), &root);
  // A null root means libplist rejected the text; throwing stops the test rather than writing an
  // empty file.
  if (!root) throw std::runtime_error("fixture XML did not parse");
  char* bytes = nullptr;
  uint32_t length = 0;
  plist_to_bin(root, &bytes, &length);
  // The tree is freed once converted; the output bytes are copied into a std::string before
  // libplist's buffer is released.
  plist_free(root);
  std::string binary(bytes, length);
  plist_to_bin_free(bytes);
  return binary;
}

void writePlist(const std::string& path, const PlistValue& value, PlistFormat format) {
  writeFile(path, plistBytes(value, format));
}

void writeBundle(const std::string& bundlePath, const PlistValue::Dictionary& info,
                 PlistFormat format) {
  writePlist(bundlePath + "/Contents/Info.plist", PlistValue(info), format);
}

// Produces a 32-byte header: magic, CPU type, subtype 3, file type 2 and four zero words. Every
// field, the magic included, is byte-swapped together when bigEndian is set.
std::string machOThin(std::int32_t cpuType, bool bigEndian) {
  std::string out;
  put32(out, 0xfeedfacf, bigEndian);
  put32(out, static_cast<std::uint32_t>(cpuType), bigEndian);
  put32(out, 3, bigEndian);  // cpusubtype
  put32(out, 2, bigEndian);  // MH_EXECUTE
  out.append(16, '\0');      // ncmds, sizeofcmds, flags, reserved
  return out;
}

// The fat header is always big-endian: 8 bytes plus one 20-byte entry per type, so two types give
// 48 bytes. Slice offsets start at 0x4000 and step by 0x4000, matching align 14 (2^14), but no
// slice data follows the entries.
std::string machOFat(const std::vector<std::int32_t>& cpuTypes) {
  std::string out;
  put32(out, 0xcafebabe, true);
  put32(out, static_cast<std::uint32_t>(cpuTypes.size()), true);
  std::uint32_t offset = 0x4000;
  for (std::int32_t type : cpuTypes) {
    put32(out, static_cast<std::uint32_t>(type), true);
    put32(out, 0, true);  // cpusubtype
    put32(out, offset, true);
    put32(out, 32, true);  // size
    put32(out, 14, true);  // align
    offset += 0x4000;
  }
  return out;
}

// Produces a 64-byte header: 16 identification bytes, e_type as two little-endian bytes, e_machine
// low byte first, then zeros up to 64.
std::string elfExecutable(std::uint16_t machine) {
  std::string out = "\x7F" "ELF";
  out += '\x02';  // 64-bit
  out += '\x01';  // little-endian
  out += '\x01';  // version
  out.append(9, '\0');
  out += '\x02';  // ET_EXEC
  out += '\0';
  out += static_cast<char>(machine & 0xFF);
  out += static_cast<char>(machine >> 8);
  out.append(44, '\0');
  return out;
}

std::string utf16WithBom(const std::string& utf8, bool bigEndian) {
  std::u32string codes;
  for (std::size_t i = 0; i < utf8.size();) {
    auto c = static_cast<unsigned char>(utf8[i]);
    // The sequence length comes from the lead byte alone: below 0x80 one byte, below 0xE0 two,
    // below 0xF0 three, otherwise four.
    int length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    // 0x7F >> length keeps the payload bits of a lead byte: 0x1F for two bytes, 0x0F for three and
    // 0x07 for four.
    char32_t code = length == 1 ? c : c & (0x7F >> length);
    for (int k = 1; k < length; ++k) code = code << 6 | (utf8[i + k] & 0x3F);
    codes += code;
    i += length;
  }
  std::string out;
  auto unit = [&](std::uint16_t u) {
    out += static_cast<char>(bigEndian ? u >> 8 : u & 0xFF);
    out += static_cast<char>(bigEndian ? u & 0xFF : u >> 8);
  };
  // The byte-order mark comes out as FE FF for big-endian and FF FE for little-endian.
  unit(0xFEFF);
  for (char32_t code : codes) {
    // Code points above the BMP become a surrogate pair, for example U+1F600: 0xF600 after the
    // subtraction, giving 0xD83D and then 0xDE00.
    if (code >= 0x10000) {
      code -= 0x10000;
      unit(static_cast<std::uint16_t>(0xD800 + (code >> 10)));
      unit(static_cast<std::uint16_t>(0xDC00 + (code & 0x3FF)));
    } else {
      unit(static_cast<std::uint16_t>(code));
    }
  }
  return out;
}

platform::PlistValue::Dictionary workedExampleInfo(const platform::PlistValue::Dictionary& moreJavaVM) {
  using List = platform::PlistValue::List;
  platform::PlistValue::Dictionary javaVM{
      {"MainClass", "sample.Main"},
      {"ClassPath", "$APP_PACKAGE/Contents/Java/app.jar"},
      {"VMOptionArray", List{"-Xmx512m"}},
      {"VersionSpecificVMOptions", List{"*1.8*", List{"-XX:+UseParallelGC"}, "11-21", List{"-XX:+UseG1GC"}}},
      {"ArgumentArray", List{"--open"}}};
  // moreJavaVM is merged after the five defaults are built, so tests can add further JavaVM keys
  // on top of the worked example.
  javaVM.insert(moreJavaVM.begin(), moreJavaVM.end());
  return {{"CFBundleName", "Sample"},
          {"CFBundleIconFile", "app.icns"},
          {"kvn.allowPassthrough", true},
          {"JavaVM", javaVM}};
}

}  // namespace zun::test
