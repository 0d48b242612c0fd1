/*
 * Reads an application bundle from disk: its info dictionary, the processor types its executable
 * is built for, and its localized strings. A Bundle keeps the bundle's path and parsed dictionary;
 * value, identifier, executableArchitectures and localizedString all start from that dictionary
 * and the latter two join paths under the bundle. Executable headers and strings tables are read
 * afresh on every call, and only after a stat shows them to be regular files.
 */
#include "platform/bundle.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "platform/files.h"
#include "platform/platform.h"
#include "platform/strings_table.h"
#include "platform/user_defaults.h"

namespace zun::platform {
namespace {

// Enough for a fat header with every architecture it may list.
constexpr std::size_t kHeaderBytes = 4096;
// More entries than this is not a fat header (a Java class file shares its
// magic number and has its major version there, 45 or more).
constexpr std::uint32_t kMaxFatArchitectures = 30;

// Mach-O magics as readLittle32 sees them: the Magic values match a little-endian file, the Cigam
// values a big-endian one. The fat magics are compared after a big-endian read instead.
constexpr std::uint32_t kMachMagic32 = 0xfeedface;
constexpr std::uint32_t kMachMagic64 = 0xfeedfacf;
constexpr std::uint32_t kMachCigam32 = 0xcefaedfe;
constexpr std::uint32_t kMachCigam64 = 0xcffaedfe;
constexpr std::uint32_t kFatMagic = 0xcafebabe;
constexpr std::uint32_t kFatMagic64 = 0xcafebabf;
constexpr std::uint16_t kElfMachineX86_64 = 62;
constexpr std::uint16_t kElfMachineAarch64 = 183;

// The top byte is widened to uint32 before its 24-bit shift; the other bytes are promoted to int,
// where shifts of 16 or less cannot overflow.
std::uint32_t readLittle32(const unsigned char* p) {
  return p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
std::uint32_t readBig32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
}

// Only regular files are opened: a FIFO or device in a hostile bundle must
// not block the launcher.
bool isRegularFile(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// Returns up to kHeaderBytes, fewer for a shorter file, and an empty string for a file that is not
// regular or cannot be opened, which architecturesOf then answers with nullopt.
std::string readHeader(const std::string& path) {
  if (!isRegularFile(path)) return {};
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::string bytes(kHeaderBytes, '\0');
  in.read(bytes.data(), kHeaderBytes);
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  return bytes;
}

// Returns nullopt for an unrecognized or shorter-than-eight-byte header, an empty list for an ELF
// file of another machine, and otherwise the processor types found.
std::optional<std::vector<std::int64_t>> architecturesOf(const std::string& header) {
  const auto* p = reinterpret_cast<const unsigned char*>(header.data());
  std::size_t size = header.size();
  if (size < 8) return std::nullopt;
  std::uint32_t magic = readLittle32(p);
  if (magic == kMachMagic32 || magic == kMachMagic64)
    return std::vector<std::int64_t>{static_cast<std::int32_t>(readLittle32(p + 4))};
  if (magic == kMachCigam32 || magic == kMachCigam64)
    return std::vector<std::int64_t>{static_cast<std::int32_t>(readBig32(p + 4))};
  std::uint32_t bigMagic = readBig32(p);
  if (bigMagic == kFatMagic || bigMagic == kFatMagic64) {
    std::uint32_t count = readBig32(p + 4);
    std::size_t entrySize = bigMagic == kFatMagic ? 20 : 32;
    // Every listed entry must lie inside the header: two 32-bit entries need 8 + 2 × 20 = 48
    // bytes.
    if (count > kMaxFatArchitectures || 8 + count * entrySize > size) return std::nullopt;
    std::vector<std::int64_t> types;
    for (std::uint32_t i = 0; i < count; ++i)
      types.push_back(static_cast<std::int32_t>(readBig32(p + 8 + i * entrySize)));
    return types;
  }
  if (size >= 20 && header.compare(0, 4, "\x7F" "ELF") == 0) {
    // Byte 5 of the ELF identification is the data encoding; 2 means big-endian, and anything else
    // is read as little-endian.
    bool bigEndian = p[5] == 2;
    std::uint16_t machine = bigEndian ? (p[18] << 8 | p[19]) : (p[19] << 8 | p[18]);
    if (machine == kElfMachineX86_64) return std::vector<std::int64_t>{kCpuTypeX86_64};
    if (machine == kElfMachineAarch64) return std::vector<std::int64_t>{kCpuTypeArm64};
    return std::vector<std::int64_t>{};
  }
  return std::nullopt;
}

// The info dictionary's file: Contents/Info.plist, else Info.plist at the top.
std::optional<std::string> infoPlistPath(const std::string& bundlePath) {
  // Contents/Info.plist is tried first, so it wins when both exist; a directory of either name is
  // passed over.
  for (const char* relative : {"Contents/Info.plist", "Info.plist"}) {
    std::string path = appendPathComponent(bundlePath, relative);
    if (fileExists(path) && !isDirectory(path)) return path;
  }
  return std::nullopt;
}

std::optional<PlistValue::Dictionary> readInfoDictionary(const std::string& bundlePath) {
  auto path = infoPlistPath(bundlePath);
  if (!path) return std::nullopt;
  auto value = readPropertyList(*path);
  if (!value || value->type() != PlistValue::Type::Dictionary) return std::nullopt;
  return value->asDictionary();
}

std::string executablePath() {
  std::string buffer(4096, '\0');
  // readlink writes no terminating NUL, so the buffer is cut to the returned length; failure
  // yields an empty path.
  ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
  if (length <= 0) return {};
  buffer.resize(static_cast<std::size_t>(length));
  return buffer;
}

// "de_DE.UTF-8@euro" gives "de_DE".
std::string languageOfLocale(const std::string& locale) {
  return locale.substr(0, locale.find_first_of(".@"));
}

void addLanguage(std::vector<std::string>& languages, const std::string& language) {
  if (language.empty() || language == "C" || language == "POSIX") return;
  auto add = [&](const std::string& name) {
    // A name with a slash would lead the lproj path built in localizedString out of its directory,
    // so it is dropped; duplicates are dropped too, keeping each name at its first, most preferred
    // place.
    if (name.empty() || name.find('/') != std::string::npos) return;
    for (const auto& known : languages)
      if (known == name) return;
    languages.push_back(name);
  };
  // For "pt_BR" this adds "pt_BR", then "pt-BR" with the separators swapped, then the bare "pt".
  add(language);
  std::string swapped = language;
  for (char& c : swapped) c = c == '-' ? '_' : c == '_' ? '-' : c;
  add(swapped);
  add(language.substr(0, language.find_first_of("-_")));
}

// The user's languages, most preferred first, then the bundle's own.
std::vector<std::string> preferredLanguages(const PlistValue::Dictionary& info) {
  std::vector<std::string> languages;
  if (auto apple = UserDefaults::standard().object("AppleLanguages");
      apple && apple->type() == PlistValue::Type::List) {
    for (const auto& item : apple->asList())
      if (item.type() == PlistValue::Type::Text) addLanguage(languages, item.asText());
  }
  // Only the first of these variables that is set and non-empty counts, following the usual
  // precedence of LC_ALL over LC_MESSAGES over LANG.
  for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value && *value) {
      addLanguage(languages, languageOfLocale(value));
      break;
    }
  }
  if (auto it = info.find("CFBundleDevelopmentRegion");
      it != info.end() && it->second.type() == PlistValue::Type::Text)
    addLanguage(languages, it->second.asText());
  addLanguage(languages, "en");
  addLanguage(languages, "Base");
  return languages;
}

std::optional<StringsTable> readStringsTable(const std::string& path) {
  if (!isRegularFile(path)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return parseStringsTable(bytes);
}

}  // namespace

Bundle::Bundle(std::string path, PlistValue::Dictionary info)
    : path_(std::move(path)), info_(std::move(info)) {}

std::unique_ptr<Bundle> Bundle::create(const std::string& path) {
  if (path.empty() || !isDirectory(path)) return nullptr;
  auto info = readInfoDictionary(path);
  if (!info) return nullptr;
  return std::unique_ptr<Bundle>(new Bundle(path, std::move(*info)));
}

std::unique_ptr<Bundle> Bundle::atPath(const std::string& path) {
  if (path.empty() || !isDirectory(path)) return nullptr;
  auto info = readInfoDictionary(path);
  // Unlike create, a directory without a usable Info.plist still gives a bundle, one whose value
  // lookups all return null.
  return std::unique_ptr<Bundle>(new Bundle(path, info ? std::move(*info) : PlistValue::Dictionary{}));
}

Bundle Bundle::main() {
  std::string path;
  // A main bundle path set on the platform wins; otherwise the path comes from the running
  // executable.
  if (current().mainBundlePath) {
    path = *current().mainBundlePath;
  } else {
    std::string directory = deleteLastPathComponent(executablePath());
    constexpr std::string_view kMacOS = "/Contents/MacOS";
    // For /opt/Sample.app/Contents/MacOS the suffix is cut to give /opt/Sample.app; a directory
    // that lacks the suffix, or is exactly /Contents/MacOS, is used as it stands.
    if (directory.ends_with(kMacOS) && directory.size() > kMacOS.size())
      path = directory.substr(0, directory.size() - kMacOS.size());
    else
      path = directory;
  }
  auto info = readInfoDictionary(path);
  return Bundle(path, info ? std::move(*info) : PlistValue::Dictionary{});
}

const PlistValue* Bundle::value(std::string_view key) const {
  auto it = info_.find(key);
  return it == info_.end() ? nullptr : &it->second;
}

std::optional<std::string> Bundle::identifier() const {
  const PlistValue* id = value("CFBundleIdentifier");
  if (!id || id->type() != PlistValue::Type::Text) return std::nullopt;
  return id->asText();
}

std::optional<std::vector<std::int64_t>> Bundle::executableArchitectures() const {
  const PlistValue* name = value("CFBundleExecutable");
  if (!name || name->type() != PlistValue::Type::Text || name->asText().empty()) return std::nullopt;
  // The executable is looked for under Contents/MacOS even when the info dictionary came from a
  // top-level Info.plist.
  std::string path = appendPathComponent(appendPathComponent(path_, "Contents/MacOS"), name->asText());
  return architecturesOf(readHeader(path));
}

std::string Bundle::localizedString(const std::string& key) const {
  // Languages are tried in preference order and, within each, the three resource directories in
  // turn; the first table holding the key answers, and a key found nowhere comes back unchanged.
  for (const auto& language : preferredLanguages(info_)) {
    std::string lproj = language + ".lproj/Localizable.strings";
    for (const char* base : {"Contents/Resources", "Resources", ""}) {
      auto table = readStringsTable(appendPathComponent(appendPathComponent(path_, base), lproj));
      if (!table) continue;
      if (auto it = table->find(key); it != table->end()) return it->second;
    }
  }
  return key;
}

}  // namespace zun::platform
