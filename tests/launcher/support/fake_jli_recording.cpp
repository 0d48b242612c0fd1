// The recording is text, one item per line, appended by the stand-in:
//   init <hasJavaArgs> <disableArgFile>        JLI_InitArgProcessing
//   preprocess <expandSourceOption> <string>   JLI_PreprocessArg
//   call <depth>                               JLI_Launch, followed by
//     argc <n>, argv null|set and argc + 1 lines "entry <string>",
//     jargc <n>, jargv null|set (+ entries), appclassc <n>, appclassv ...,
//     fullversion, dotversion, pname, lname <string>,
//     javaargs, cpwildcard, javaw, ergo, argvFromList <n>,
//     cwd <string>, any number of "env <string>", and "end".
// A <string> is "null" or "s:" followed by the bytes with "\\", "\n", "\r"
// and "\xHH" escapes.

#include "support/fake_jli_recording.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

namespace zun::test {
namespace {

// Only lowercase hex digits are accepted; an uppercase one returns -1, which makes the \x escape
// malformed.
int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The inverse of the stand-in's writeString: "null", or "s:" with escapes.
std::optional<std::string> decodeString(std::string_view field, bool& ok) {
  // "null" gives nullopt and leaves ok alone; a field without the "s:" prefix also gives nullopt
  // but clears ok.
  if (field == "null") return std::nullopt;
  if (field.substr(0, 2) != "s:") {
    ok = false;
    return std::nullopt;
  }
  std::string text;
  for (std::size_t i = 2; i < field.size(); ++i) {
    char c = field[i];
    if (c != '\\') {
      text += c;
      continue;
    }
    // A trailing lone backslash clears ok and stops decoding, and the text decoded so far is still
    // returned.
    if (++i >= field.size()) {
      ok = false;
      break;
    }
    switch (field[i]) {
      case '\\': text += '\\'; break;
      case 'n': text += '\n'; break;
      case 'r': text += '\r'; break;
      case 'x': {
        // Both hex digits must lie inside the field: "s:\x41" gives "A" and skips past the two
        // digits, while "s:\x4" fails.
        int high = i + 2 < field.size() ? hexDigit(field[i + 1]) : -1;
        int low = i + 2 < field.size() ? hexDigit(field[i + 2]) : -1;
        if (high < 0 || low < 0) {
          ok = false;
          break;
        }
        text += static_cast<char>(high * 16 + low);
        i += 2;
        break;
      }
      // An unknown escape clears ok, but decoding carries on with the next character.
      default: ok = false;
    }
  }
  return text;
}

struct Line {
  std::string key;
  std::string value;
};

// Splits at the first space only, so a value may itself contain spaces; a line with no space
// becomes a key with an empty value.
Line splitLine(const std::string& line) {
  std::size_t space = line.find(' ');
  if (space == std::string::npos) return {line, ""};
  return {line.substr(0, space), line.substr(space + 1)};
}

// Reads a whole recording in one pass. ok_ is sticky: once anything is malformed, every loop stops
// and read reports a single failure.
class Reader {
 public:
  explicit Reader(std::istream& in) : in_(in) {}

  std::vector<FakeJliCall> read() {
    std::vector<FakeJliCall> calls;
    // Init and preprocess lines collect here until a call line takes them, then pending is reset
    // so the next call starts with empty lists.
    FakeJliCall pending;
    std::string text;
    while (ok_ && std::getline(in_, text)) {
      Line line = splitLine(text);
      if (line.key == "init") {
        FakeJliCall::InitArgProcessing init;
        // Both numbers must parse, but the entry is recorded even when they do not.
        ok_ = std::sscanf(line.value.c_str(), "%d %d", &init.hasJavaArgs,
                          &init.disableArgFile) == 2;
        pending.initArgProcessing.push_back(init);
      } else if (line.key == "preprocess") {
        // The value is "<expandSourceOption> <string>", split at its first space.
        Line parts = splitLine(line.value);
        FakeJliCall::PreprocessArg call;
        call.expandSourceOption = number(parts.key);
        call.argument = decodeString(parts.value, ok_);
        pending.preprocessArg.push_back(call);
      } else if (line.key == "call") {
        pending.depth = number(line.value);
        readCall(pending);
        calls.push_back(std::move(pending));
        pending = FakeJliCall();
      } else {
        ok_ = false;
      }
    }
    // text holds the last line read, which points to where the recording went wrong.
    if (!ok_) ADD_FAILURE() << "malformed fake libjli recording near: " << text;
    return calls;
  }

 private:
  // The whole text must be a number: "12x" clears ok_ yet returns 12, and stoi throwing (empty or
  // out of range) gives 0.
  int number(const std::string& text) {
    try {
      std::size_t used = 0;
      int value = std::stoi(text, &used);
      if (used != text.size()) ok_ = false;
      return value;
    } catch (const std::exception&) {
      ok_ = false;
      return 0;
    }
  }

  Line next(const char* expectedKey) {
    std::string text;
    if (!std::getline(in_, text)) {
      ok_ = false;
      return {};
    }
    Line line = splitLine(text);
    if (line.key != expectedKey) ok_ = false;
    return line;
  }

  int nextNumber(const char* key) { return number(next(key).value); }
  std::optional<std::string> nextString(const char* key) {
    return decodeString(next(key).value, ok_);
  }

  // After "set", reads count lines, each keyed "entry".
  std::optional<CStringVector> nextVector(const char* key, long count) {
    std::string state = next(key).value;
    if (state == "null") return std::nullopt;
    if (state != "set") ok_ = false;
    CStringVector entries;
    for (long i = 0; ok_ && i < count; ++i) entries.push_back(nextString("entry"));
    return entries;
  }

  void readCall(FakeJliCall& call) {
    call.argc = nextNumber("argc");
    // Reads argc + 1 entries so the terminating entry is captured as well; a negative argc reads
    // none, and a null pointer becomes an empty vector.
    call.argv = nextVector("argv", call.argc >= 0 ? call.argc + 1L : 0).value_or(CStringVector());
    call.jargc = nextNumber("jargc");
    call.jargv = nextVector("jargv", call.jargc);
    call.appclassc = nextNumber("appclassc");
    call.appclassv = nextVector("appclassv", call.appclassc);
    call.fullversion = nextString("fullversion");
    call.dotversion = nextString("dotversion");
    call.pname = nextString("pname");
    call.lname = nextString("lname");
    call.javaargs = nextNumber("javaargs");
    call.cpwildcard = nextNumber("cpwildcard");
    call.javaw = nextNumber("javaw");
    call.ergo = nextNumber("ergo");
    call.argvFromList = nextNumber("argvFromList") != 0;
    call.workingDirectory = nextString("cwd").value_or("");
    std::string text;
    // Env lines continue until "end". A variable without '=' is skipped, and because
    // std::map::emplace does not replace, a repeated name keeps its first value.
    while (ok_ && std::getline(in_, text) && text != "end") {
      Line line = splitLine(text);
      if (line.key != "env") {
        ok_ = false;
        break;
      }
      std::string variable = decodeString(line.value, ok_).value_or("");
      std::size_t equals = variable.find('=');
      if (equals == std::string::npos) continue;
      call.environment.emplace(variable.substr(0, equals), variable.substr(equals + 1));
    }
    // Running out of input before "end" counts as malformed.
    if (text != "end") ok_ = false;
  }

  std::istream& in_;
  bool ok_ = true;
};

}  // namespace

std::string fakeJliLibrary(std::string_view variant) {
  // FAKE_JLI_DIR comes from the build as a preprocessor definition.
  return std::string(FAKE_JLI_DIR) + "/" + std::string(variant) + "/libjli.so";
}

std::vector<std::string> FakeJliCall::arguments() const {
  std::vector<std::string> entries;
  // Stops at argc or at the end of argv, whichever comes first, so the terminating entry is never
  // included.
  for (int i = 0; i < argc && i < static_cast<int>(argv.size()); ++i)
    entries.push_back(argv[i].value_or("<null>"));
  return entries;
}

std::vector<FakeJliCall> readFakeJliCalls(const std::string& recordPath) {
  std::ifstream in(recordPath, std::ios::binary);
  // An unopenable file, a missing one included, gives no calls and raises no test failure.
  if (!in) return {};
  return Reader(in).read();
}

}  // namespace zun::test
