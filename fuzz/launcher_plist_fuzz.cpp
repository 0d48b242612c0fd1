// Fuzzes the property-list loading of bundles and user defaults. The input
// is parsed as property-list bytes (XML or binary), then used as a bundle's
// Contents/Info.plist (the main bundle's too) and read through the bundle's
// values, identifier, architectures and a runtime check; as a bundle's
// executable, whose header gives its architectures; and as the application's
// preferences file, which is read and then written back with one more key,
// keeping every value it held, or else left byte for byte as it was.
// A value of the wrong type may raise the launcher's one exception, which
// is what its callers rely on; nothing else may escape.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

#include "launcher.h"
#include "launcher_fuzz_support.h"
#include "platform/bundle.h"
#include "platform/exception.h"
#include "platform/platform.h"
#include "platform/plist.h"
#include "platform/strict_plist.h"
#include "platform/user_defaults.h"

namespace {

using zun::platform::Bundle;
using zun::platform::PlistValue;

std::string workDirectory;
std::string bundlePath;      // Info.plist = the input
std::string executableBundlePath;  // executable = the input
std::string preferencesPath;

constexpr const char* kDomain = "com.example.fuzz";

void check(bool condition) {
  if (!condition) std::abort();
}

void writeFile(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  check(static_cast<bool>(out));
}

// Every typed reading a caller may do; the wrong type raises.
void readAllWays(const PlistValue& value) {
  value.description();
  try {
    value.boolValue();
  } catch (const zun::platform::Exception&) {
  }
  try {
    value.intValue();
  } catch (const zun::platform::Exception&) {
  }
  if (value.type() == PlistValue::Type::Dictionary) {
    for (const auto& [key, item] : value.asDictionary()) check(value.find(key) == &item);
  }
}

void readBundle(const Bundle& bundle) {
  for (const char* key : {"CFBundleName", "CFBundleIdentifier", "JavaVM", "CFBundleExecutable"}) {
    if (const PlistValue* value = bundle.value(key)) readAllWays(*value);
  }
  bundle.identifier();
  bundle.executableArchitectures();
  bundle.localizedString("tirsel.InternalError");
}

void checkAsRuntime(const std::string& path) {
  zun::Launcher launcher;
  launcher.javaBundle = Bundle::create(path);
  try {
    launcher.checkJavaVersion(std::string("1.6"), std::nullopt, false, true, std::string("com."));
  } catch (const zun::platform::Exception&) {
  }
}

// Equal values, a NaN (a real or a date) counting as equal to a NaN.
bool sameValue(const PlistValue& a, const PlistValue& b) {
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case PlistValue::Type::Real:
      return a.asReal() == b.asReal() || (std::isnan(a.asReal()) && std::isnan(b.asReal()));
    case PlistValue::Type::Date: {
      const double x = a.asDate().secondsSince2001, y = b.asDate().secondsSince2001;
      return x == y || (std::isnan(x) && std::isnan(y));
    }
    case PlistValue::Type::List: {
      const auto &x = a.asList(), &y = b.asList();
      return std::equal(x.begin(), x.end(), y.begin(), y.end(), sameValue);
    }
    case PlistValue::Type::Dictionary: {
      const auto &x = a.asDictionary(), &y = b.asDictionary();
      return std::equal(x.begin(), x.end(), y.begin(), y.end(), [](const auto& p, const auto& q) {
        return p.first == q.first && sameValue(p.second, q.second);
      });
    }
    default:
      return a == b;
  }
}

std::string readWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The application's defaults: read, then written back with one more key. A
// file that is written reads as it did plus that key (an empty one as just
// the key), to the strict reader and to libplist alike; any other stays as
// it was, byte for byte.
void checkUserDefaults(std::string_view input) {
  writeFile(preferencesPath, input);
  const std::optional<PlistValue> before = zun::platform::readPropertyList(preferencesPath);
  zun::platform::UserDefaults defaults(kDomain);
  for (const char* key : {"AppleLanguages", "AppleLocale"}) {
    if (auto value = defaults.object(key)) readAllWays(*value);
  }
  if (defaults.setValue("AppleWindowTabbingMode", PlistValue("manual")).outcome !=
      zun::platform::UserDefaults::Outcome::Stored) {
    check(readWholeFile(preferencesPath) == input);
    return;
  }
  PlistValue::Dictionary expected;
  zun::platform::StrictValue strictlyExpected;
  if (!input.empty()) {
    check(before && before->type() == PlistValue::Type::Dictionary);
    expected = before->asDictionary();
    zun::platform::StrictReading reading = zun::platform::readStrictly(input);
    check(reading.value.has_value());
    strictlyExpected = std::move(*reading.value);
  }
  expected.insert_or_assign("AppleWindowTabbingMode", PlistValue("manual"));
  strictlyExpected.entries.insert_or_assign("AppleWindowTabbingMode",
                                            zun::platform::strictValueOf(PlistValue("manual")));
  const std::optional<PlistValue> after = zun::platform::readPropertyList(preferencesPath);
  check(after && sameValue(*after, PlistValue(std::move(expected))));
  check(zun::platform::readStrictly(readWholeFile(preferencesPath)).value == strictlyExpected);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  workDirectory = zun::fuzz::makeScratchDirectory("plist");
  bundlePath = workDirectory + "/Fuzz.app";
  executableBundlePath = workDirectory + "/Exe.app";
  const std::string home = workDirectory + "/home";
  preferencesPath = home + "/Library/Preferences/" + kDomain + ".plist";
  std::filesystem::create_directories(bundlePath + "/Contents");
  std::filesystem::create_directories(executableBundlePath + "/Contents/MacOS");
  std::filesystem::create_directories(home + "/Library/Preferences");
  writeFile(executableBundlePath + "/Contents/Info.plist",
            "<plist><dict><key>CFBundleExecutable</key><string>exe</string></dict></plist>");

  zun::platform::Platform platform;
  platform.mainBundlePath = bundlePath;
  platform.notice = [](const std::optional<std::string>&, const std::string&) {};
  // The translated query succeeds, so that the architecture check runs.
  platform.translatedQuery = [](int& value) {
    value = 1;
    return 0;
  };
  zun::fuzz::installQuietPlatform(std::move(platform));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  if (std::optional<PlistValue> value = zun::platform::parsePropertyList(input)) readAllWays(*value);
  zun::platform::readStrictly(input);

  // An executable name with ".." could lead the architecture reader to any
  // file of the machine; it reads regular files only, but some of those
  // (/proc/kmsg) block.
  if (input.find("..") != std::string_view::npos) {
    checkUserDefaults(input);
    return 0;
  }

  writeFile(bundlePath + "/Contents/Info.plist", input);
  if (std::unique_ptr<Bundle> bundle = Bundle::create(bundlePath)) readBundle(*bundle);
  readBundle(Bundle::main());
  checkAsRuntime(bundlePath);

  writeFile(executableBundlePath + "/Contents/MacOS/exe", input);
  if (std::unique_ptr<Bundle> bundle = Bundle::create(executableBundlePath)) {
    bundle->executableArchitectures();
    checkAsRuntime(executableBundlePath);
  }

  checkUserDefaults(input);
  return 0;
}
