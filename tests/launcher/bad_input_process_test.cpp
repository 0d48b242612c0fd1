// Bad input to the built zun-client, run from a sample application bundle
// with the stand-in launcher library: Info.plist files that cannot be read or
// are huge, JavaVM values of every wrong type, a runtime bundle with a
// garbage Info.plist, huge and odd argument files, and options files that are
// directories, devices, FIFOs or unreadable. None of it may crash or hang the
// launcher; each case ends in its dialog and status, or in a launch.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/plist.h"
#include "support/bundle_fixture.h"
#include "support/fake_jli_recording.h"
#include "support/run_process.h"
#include "support/runtime_fixtures.h"
#include "support/temp_dir.h"

namespace zun::test {
namespace {

using platform::PlistValue;
using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::Not;
using Type = PlistValue::Type;
namespace fs = std::filesystem;

constexpr const char* kStrings =
    "\"AppleJavaMinVersionError\" = \"Java %@ or later is needed to run %@.\";\n"
    "\"tirsel.InternalError\" = \"Internal error: %@\";\n";
constexpr const char* kNoRuntimeNotice =
    "zun-client notice: Sample\nJava %@ or later is needed to run %@.\n";
constexpr const char* kHandlerLine = "int launcher_main(int, char **) [Line ";

// Bytes that are no property list: a fixed pseudo-random sequence, NULs and
// all.
std::string garbage(std::size_t size) {
  std::string bytes(size, '\0');
  std::uint32_t state = 12345;
  for (char& byte : bytes) {
    state = state * 1103515245 + 12345;
    byte = static_cast<char>(state >> 16);
  }
  return bytes;
}

class BadInputProcessTest : public ::testing::Test {
 protected:
  BadInputProcessTest() {
    makeDirectories(app + "/Contents/MacOS");
    fs::copy_file(ZUN_CLIENT_PATH, client());
    writeFile(app + "/Contents/Resources/en.lproj/Localizable.strings", kStrings);
    makeDirectories(home);
    runtime = runtimeBundle("runtime.jdk");
  }

  std::string client() const { return app + "/Contents/MacOS/zun-client"; }

  // A runtime bundle of version 17.0.1 whose launcher library is the stand-in,
  // copied rather than linked: a run as nobody must not need to reach into
  // the build tree, which may lie in a private directory.
  std::string runtimeBundle(const std::string& name) {
    RuntimeBundle bundle;
    bundle.jvmVersion = "17.0.1";
    const std::string path = makeRuntimeBundle(temp / name, bundle);
    makeDirectories(path + "/Contents/Home/lib");
    fs::copy_file(fakeJliLibrary("full"), path + "/Contents/Home/lib/libjli.so");
    return path;
  }

  // The Info.plist of a launch that works: the runtime above, found through
  // the search sequence, and nothing else.
  PlistValue::Dictionary goodInfo() const {
    return {{"CFBundleName", "Sample"},
            {"CFBundleIdentifier", "com.example.sample"},
            {"JavaVM", PlistValue::Dictionary{{"MainClass", "Main"},
                                              {"SearchSequence", PlistValue::List{"R" + runtime}}}}};
  }

  // What the launch function receives from goodInfo() with these options.
  std::vector<std::string> vectorWith(const std::vector<std::string>& options) const {
    std::vector<std::string> vector{client()};
    vector.insert(vector.end(), options.begin(), options.end());
    vector.insert(vector.end(), {"-Dkvn.ownBundlePath=" + app, "-Dkvn.jreBundle=" + runtime, "Main"});
    return vector;
  }

  // Runs the client, as the unprivileged user nobody when asked. A launcher
  // that waits for ever is ended after a minute (status 124) rather than
  // hanging the suite.
  ProcessResult run(const std::vector<std::string>& arguments = {}, bool asNobody = false) {
    ProcessOptions options;
    // Started here rather than in the test's own directory, which nobody
    // may not be able to reach.
    options.workingDirectory = temp.path();
    options.environment = {{"HOME", home},          {"LANG", "en_US.UTF-8"},
                           {"LC_ALL", std::nullopt}, {"LC_MESSAGES", std::nullopt},
                           {"KOLVANE_LOG", std::nullopt}, {"FAKE_JLI_RECORD", record}};
    std::vector<std::string> command;
    if (asNobody) command = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    command.insert(command.end(), {"/usr/bin/timeout", "60", client()});
    command.insert(command.end(), arguments.begin(), arguments.end());
    return runProcess(command.front(), command, options);
  }

  std::vector<FakeJliCall> calls() const { return readFakeJliCalls(record); }

  TempDir temp;
  std::string app = temp / "Sample.app";
  std::string home = temp / "home";
  std::string record = temp / "record";
  std::string runtime;
};

// ---- the application's Info.plist

TEST_F(BadInputProcessTest, InfoPlistThatIsNoDictionaryIsAnEmptyOne) {
  const std::string xml = plistBytes(PlistValue(goodInfo()), PlistFormat::Xml);
  const std::string binary = plistBytes(PlistValue(goodInfo()), PlistFormat::Binary);
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"malformed", "<plist><dict><key>JavaVM</key><dict><key>MainClass</string></dict></plist>"},
      {"truncated XML", xml.substr(0, xml.size() / 2)},
      {"truncated binary", binary.substr(0, binary.size() / 2)},
      {"binary garbage", garbage(4096)},
      {"binary header, then garbage", "bplist00" + garbage(4096)},
      {"20 MB of garbage", garbage(20 << 20)},
      {"a list", plistBytes(PlistValue(PlistValue::List{PlistValue(goodInfo())}), PlistFormat::Xml)},
      {"empty", ""},
  };
  for (const auto& c : cases) {
    writeFile(app + "/Contents/Info.plist", c.bytes);
    const ProcessResult result = run();
    EXPECT_EQ(result.status, 1) << c.name;
    // Without a bundle name the notice has no header.
    EXPECT_EQ(result.err, "zun-client notice:\nJava %@ or later is needed to run %@.\n") << c.name;
    EXPECT_TRUE(calls().empty()) << c.name;
  }
}

TEST_F(BadInputProcessTest, HugeInfoPlistIsRead) {
  PlistValue::Dictionary info = goodInfo();
  info.emplace("Filler", std::string(20 << 20, 'x'));
  writeBundle(app, info);
  ASSERT_GT(fs::file_size(app + "/Contents/Info.plist"), 20u << 20);

  const ProcessResult result = run();
  EXPECT_EQ(result.status, 0) << result.err;
  const auto launched = calls();
  ASSERT_EQ(launched.size(), 1u);
  EXPECT_EQ(launched[0].arguments(), vectorWith({}));
}

// ---- values of the wrong type

PlistValue sampleOf(Type type) {
  switch (type) {
    case Type::Text: return PlistValue("wrong");
    case Type::Boolean: return PlistValue(true);
    case Type::Integer: return PlistValue(7);
    case Type::Real: return PlistValue(2.5);
    case Type::Date: return PlistValue(PlistValue::Date{86400});
    case Type::Data: return PlistValue(PlistValue::Data{1, 2, 3});
    case Type::List: return PlistValue(PlistValue::List{"a"});
    case Type::Dictionary: return PlistValue(PlistValue::Dictionary{{"k", "v"}});
  }
  return {};
}

const char* typeName(Type type) {
  switch (type) {
    case Type::Text: return "text";
    case Type::Boolean: return "boolean";
    case Type::Integer: return "integer";
    case Type::Real: return "real";
    case Type::Date: return "date";
    case Type::Data: return "data";
    case Type::List: return "list";
    case Type::Dictionary: return "dictionary";
  }
  return "?";
}

constexpr Type kAllTypes[] = {Type::Text, Type::Boolean, Type::Integer, Type::Real,
                              Type::Date, Type::Data,    Type::List,    Type::Dictionary};

// Puts the wrong value into the top level or the JavaVM dictionary of
// goodInfo(); JavaVM is added afterwards unless the case set it.
using Place = std::function<void(PlistValue::Dictionary& top, PlistValue::Dictionary& javaVM,
                                 const PlistValue& wrong, const std::string& runtime)>;

enum class Outcome {
  kInternalError,     // the internal-error dialog with the platform's description
  kNoMessagesBundle,  // the base directory is unusable, so only the log line
  kLaunched,          // the design reads the value as it is
};

// "a text", "an integer": the platform's wording of a type in its messages.
std::string withArticle(const std::string& noun) {
  const bool vowel = !noun.empty() && std::string("aeiou").find(noun.front()) != std::string::npos;
  return (vowel ? "an " : "a ") + noun;
}

struct WrongTypeCase {
  const char* name;
  Type correct;
  const char* readAs;  // in "expected a(n) <readAs> value but found a(n) <type>"
  Place place;
  // Wrong types that the design tolerates, and what then happens.
  std::vector<Type> tolerated = {};
  Outcome otherwise = Outcome::kInternalError;
};

void PrintTo(const WrongTypeCase& c, std::ostream* out) { *out << c.name; }

Place inJavaVM(const char* key) {
  return [key](auto&, auto& javaVM, const PlistValue& wrong, const std::string&) { javaVM[key] = wrong; };
}
Place atTop(const char* key) {
  return [key](auto& top, auto&, const PlistValue& wrong, const std::string&) { top[key] = wrong; };
}
Place entryOf(const char* key) {
  return [key](auto&, auto& javaVM, const PlistValue& wrong, const std::string&) {
    javaVM[key] = PlistValue::List{"first", wrong};
  };
}

const std::vector<Type> kReadByBoolValue = {Type::Text, Type::Integer, Type::Real};
const std::vector<Type> kAllButText = {Type::Boolean, Type::Integer, Type::Real, Type::Date,
                                       Type::Data,    Type::List,    Type::Dictionary};

const WrongTypeCase kWrongTypeCases[] = {
    {"JavaVM", Type::Dictionary, "dictionary", atTop("JavaVM")},
    {"MainClass", Type::Text, "text", inJavaVM("MainClass")},
    {"ClassPath", Type::Text, "text", inJavaVM("ClassPath")},
    {"ModulePath", Type::Text, "text", inJavaVM("ModulePath")},
    {"VMOptionArray", Type::List, "list", inJavaVM("VMOptionArray")},
    {"VMOptionArrayEntry", Type::Text, "text", entryOf("VMOptionArray")},
    {"VersionSpecificVMOptions", Type::List, "list", inJavaVM("VersionSpecificVMOptions")},
    {"VersionSpecificVMOptionsKey", Type::Text, "text",
     [](auto&, auto& javaVM, const PlistValue& wrong, const std::string&) {
       javaVM["VersionSpecificVMOptions"] = PlistValue::List{wrong, PlistValue::List{"-Dv"}};
     }},
    // The runtime's major version, 17, lies within 1-99, so the pair's
    // options are taken.
    {"VersionSpecificVMOptionsOptions", Type::List, "list",
     [](auto&, auto& javaVM, const PlistValue& wrong, const std::string&) {
       javaVM["VersionSpecificVMOptions"] = PlistValue::List{"1-99", wrong};
     }},
    {"VersionSpecificVMOptionsOptionEntry", Type::Text, "text",
     [](auto&, auto& javaVM, const PlistValue& wrong, const std::string&) {
       javaVM["VersionSpecificVMOptions"] = PlistValue::List{"1-99", PlistValue::List{"-Dv", wrong}};
     }},
    {"OptionsFile", Type::Text, "text", inJavaVM("OptionsFile")},
    {"SplashFile", Type::Text, "text", inJavaVM("SplashFile")},
    {"ArgumentArray", Type::List, "list", inJavaVM("ArgumentArray")},
    {"ArgumentArrayEntry", Type::Text, "text", entryOf("ArgumentArray")},
    {"WorkingDirectory", Type::Text, "text", inJavaVM("WorkingDirectory")},
    {"SearchSequence", Type::List, "list", inJavaVM("SearchSequence")},
    {"SearchSequenceEntry", Type::Text, "text",
     [](auto&, auto& javaVM, const PlistValue& wrong, const std::string& runtime) {
       javaVM["SearchSequence"] = PlistValue::List{wrong, "R" + runtime};
     }},
    {"MinVersion", Type::Text, "text", atTop("kvn.minVersion")},
    {"MaxVersion", Type::Text, "text", atTop("kvn.maxVersion")},
    {"VmIdPrefix", Type::Text, "text", atTop("kvn.vmIdPrefix")},
    // Booleans are read as the platform's boolValue reads them: texts and
    // numbers count too.
    {"AllowBeta", Type::Boolean, "boolean or number", atTop("kvn.allowBeta"), kReadByBoolValue,
     Outcome::kInternalError},
    {"AllowPassthrough", Type::Boolean, "boolean or number", atTop("kvn.allowPassthrough"),
     kReadByBoolValue, Outcome::kInternalError},
    // The messages bundle lies under the base directory: with a base
    // directory that is no text there is none, and the dialog is only a line.
    {"BaseDir", Type::Text, "text", atTop("kvn.baseDir"), {}, Outcome::kNoMessagesBundle},
    // The dialog header and the Dock name, icon and name shown by their
    // description where a Dock exists: never read as a type.
    {"BundleName", Type::Text, "text", atTop("CFBundleName"), kAllButText, Outcome::kLaunched},
    {"BundleIconFile", Type::Text, "text", atTop("CFBundleIconFile"), kAllButText, Outcome::kLaunched},
};

class WrongTypeTest : public BadInputProcessTest,
                      public ::testing::WithParamInterface<WrongTypeCase> {};

TEST_P(WrongTypeTest, EndsInInternalErrorDialog) {
  const WrongTypeCase& c = GetParam();
  for (Type type : kAllTypes) {
    if (type == c.correct) continue;
    SCOPED_TRACE(typeName(type));
    PlistValue::Dictionary top = goodInfo();
    PlistValue::Dictionary javaVM = top["JavaVM"].asDictionary();
    top.erase("JavaVM");
    c.place(top, javaVM, sampleOf(type), runtime);
    top.emplace("JavaVM", javaVM);
    writeBundle(app, top);
    fs::remove(record);

    const ProcessResult result = run();
    const bool tolerated = std::count(c.tolerated.begin(), c.tolerated.end(), type) > 0;
    if (tolerated) {
      EXPECT_EQ(result.status, 0) << result.err;
      EXPECT_EQ(calls().size(), 1u);
      continue;
    }
    EXPECT_EQ(result.status, 1) << result.err;
    EXPECT_TRUE(calls().empty());
    const std::string description =
        "expected " + withArticle(c.readAs) + " value but found " + withArticle(typeName(type));
    EXPECT_THAT(result.err, AllOf(HasSubstr(kHandlerLine), HasSubstr(description)));
    if (c.otherwise == Outcome::kNoMessagesBundle) {
      EXPECT_THAT(result.err, AllOf(HasSubstr("message tirsel.InternalError not found"),
                                    Not(HasSubstr("zun-client notice"))));
    } else {
      EXPECT_THAT(result.err,
                  HasSubstr("zun-client notice: Sample\nInternal error: " + description + "\n"));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Keys, WrongTypeTest, ::testing::ValuesIn(kWrongTypeCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(BadInputProcessTest, BundleNameThatIsNoTextLeavesTheNoticeWithoutHeader) {
  PlistValue::Dictionary info = goodInfo();
  info["CFBundleName"] = PlistValue(7);
  info["JavaVM"] = PlistValue::Dictionary{{"MainClass", PlistValue(7)},
                                          {"SearchSequence", PlistValue::List{"R" + runtime}}};
  writeBundle(app, info);
  const ProcessResult result = run();
  EXPECT_EQ(result.status, 1);
  EXPECT_THAT(result.err,
              HasSubstr("zun-client notice:\nInternal error: expected a text value but found an integer\n"));
}

// ---- runtime bundles

TEST_F(BadInputProcessTest, RuntimeWithGarbageInfoPlistIsRefusedAndTheSearchGoesOn) {
  const std::string broken = runtimeBundle("broken.jdk");
  writeFile(broken + "/Contents/Info.plist", garbage(4096));
  PlistValue::Dictionary info = goodInfo();
  info["JavaVM"] = PlistValue::Dictionary{
      {"MainClass", "Main"}, {"SearchSequence", PlistValue::List{"R" + broken, "R" + runtime}}};
  writeBundle(app, info);

  const ProcessResult result = run();
  EXPECT_EQ(result.status, 0) << result.err;
  const auto launched = calls();
  ASSERT_EQ(launched.size(), 1u);
  EXPECT_EQ(launched[0].arguments(), vectorWith({}));
}

// ---- argument files of a re-launch

TEST_F(BadInputProcessTest, TenMegabyteArgumentFileIsHandedOnWhole) {
  writeBundle(app, goodInfo());
  constexpr int kLines = 100000;
  std::string content = runtime + "\n";
  for (int i = 0; i < kLines; ++i) content += "-Dp" + std::to_string(i) + "=" + std::string(40, 'v') + "\n";
  const std::string big = "-Dbig=" + std::string(6 << 20, 'x');
  content += big + "\nMain";
  ASSERT_GE(content.size(), 10u << 20);
  writeFile(temp / "arguments", content);

  const ProcessResult result = run({"__kvn_invoke_other", temp / "arguments"});
  EXPECT_EQ(result.status, 0) << result.err.substr(0, 2000);
  EXPECT_FALSE(fs::exists(temp / "arguments"));
  const auto launched = calls();
  ASSERT_EQ(launched.size(), 1u);
  const FakeJliCall& call = launched[0];
  ASSERT_EQ(call.argc, kLines + 3);
  EXPECT_EQ(call.argv[0], client());
  EXPECT_EQ(call.argv[1], "-Dp0=" + std::string(40, 'v'));
  EXPECT_EQ(call.argv[kLines], "-Dp" + std::to_string(kLines - 1) + "=" + std::string(40, 'v'));
  EXPECT_EQ(call.argv[kLines + 1], big);
  EXPECT_EQ(call.argv[kLines + 2], "Main");
  EXPECT_EQ(call.argv[kLines + 3], std::nullopt);
}

// A C string cannot hold a NUL, so every line, the runtime path included,
// ends at its first one.
TEST_F(BadInputProcessTest, ArgumentFileLinesEndAtTheirFirstNul) {
  writeBundle(app, goodInfo());
  using namespace std::string_literals;
  writeFile(temp / "arguments", runtime + "\0/ignored\n-Da=1\0hidden\nMa\0in\n\0tail"s);

  const ProcessResult result = run({"__kvn_invoke_other", temp / "arguments"});
  EXPECT_EQ(result.status, 0) << result.err;
  const auto launched = calls();
  ASSERT_EQ(launched.size(), 1u);
  EXPECT_EQ(launched[0].arguments(), (std::vector<std::string>{client(), "-Da=1", "Ma", ""}));
  // The runtime before the NUL was checked: its version is the launch version.
  EXPECT_EQ(launched[0].fullversion, "17.0.1");
}

TEST_F(BadInputProcessTest, SpecialFilesNamedAsArgumentFileAreNeitherReadNorDeleted) {
  writeBundle(app, goodInfo());
  std::vector<std::string> paths = {temp / "fifo"};
  ASSERT_EQ(mkfifo(paths[0].c_str(), 0600), 0);
  // A device of its own, so that a failure here never removes the real one.
  if (geteuid() == 0 && mknod((temp / "zero").c_str(), S_IFCHR | 0666, makedev(1, 5)) == 0)
    paths.push_back(temp / "zero");
  for (const std::string& path : paths) {
    const ProcessResult result = run({"__kvn_invoke_other", path});
    EXPECT_EQ(result.status, 1) << path;
    EXPECT_EQ(result.err, kNoRuntimeNotice) << path;
    EXPECT_TRUE(fs::exists(fs::symlink_status(path))) << path;
  }
}

// ---- options files

TEST_F(BadInputProcessTest, OptionsFilesThatAreNoRegularFilesAddNothing) {
  makeDirectories(temp / "options.d");
  ASSERT_EQ(mkfifo((temp / "fifo").c_str(), 0600), 0);
  writeFile(temp / "includes.vmoptions",
            "-Dbefore\n-include-options /dev/zero\n-include-options fifo\n-include-options options.d\n"
            "-Dafter\n");
  const struct {
    const char* name;
    std::string optionsFile;
    std::vector<std::string> options;
  } cases[] = {
      {"directory", temp / "options.d", {}},
      {"device", "/dev/zero", {}},
      {"FIFO without a writer", temp / "fifo", {}},
      {"includes of all three", temp / "includes.vmoptions", {"-Dbefore", "-Dafter"}},
  };
  for (const auto& c : cases) {
    PlistValue::Dictionary info = goodInfo();
    info["JavaVM"] = PlistValue::Dictionary{{"MainClass", "Main"},
                                            {"SearchSequence", PlistValue::List{"R" + runtime}},
                                            {"OptionsFile", c.optionsFile}};
    writeBundle(app, info);
    fs::remove(record);
    const ProcessResult result = run();
    EXPECT_EQ(result.status, 0) << c.name << ": " << result.err;
    const auto launched = calls();
    ASSERT_EQ(launched.size(), 1u) << c.name;
    EXPECT_EQ(launched[0].arguments(), vectorWith(c.options)) << c.name;
  }

  // The file beside the bundle, read on every launch, as a FIFO.
  ASSERT_EQ(mkfifo((temp / "Sample.vmoptions").c_str(), 0600), 0);
  writeBundle(app, goodInfo());
  fs::remove(record);
  const ProcessResult result = run();
  EXPECT_EQ(result.status, 0) << result.err;
  ASSERT_EQ(calls().size(), 1u);
  EXPECT_EQ(calls()[0].arguments(), vectorWith({}));
}

TEST_F(BadInputProcessTest, UnreadableOptionsFileAddsNothing) {
  writeFile(temp / "secret.vmoptions", "-Dsecret\n");
  fs::permissions(temp / "secret.vmoptions", fs::perms::none);
  PlistValue::Dictionary info = goodInfo();
  info["JavaVM"] = PlistValue::Dictionary{{"MainClass", "Main"},
                                          {"SearchSequence", PlistValue::List{"R" + runtime}},
                                          {"OptionsFile", temp / "secret.vmoptions"}};
  writeBundle(app, info);
  // root reads any file: run as nobody then, who may read and run everything
  // here but the options file, and write the recording.
  const bool asNobody = geteuid() == 0;
  if (asNobody) {
    fs::permissions(temp.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                     fs::perms::others_read | fs::perms::others_exec);
    writeFile(record, "");
    fs::permissions(record, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                fs::perms::group_write | fs::perms::others_read | fs::perms::others_write);
  }

  const ProcessResult result = run({}, asNobody);
  EXPECT_EQ(result.status, 0) << result.err;
  const auto launched = calls();
  ASSERT_EQ(launched.size(), 1u);
  EXPECT_EQ(launched[0].arguments(), vectorWith({}));
}

}  // namespace
}  // namespace zun::test
