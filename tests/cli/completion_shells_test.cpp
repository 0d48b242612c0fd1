// The completion scripts as printed by the built program, loaded into real
// bash, zsh and fish, asked to complete "zun-client-cli --lo" and friends.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "support/run_process.h"
#include "support/temp_dir.h"
#include "support/terminal.h"

namespace zun::cli {
namespace {

using zun::test::ProcessResult;
using Words = std::set<std::string>;

// Searches each PATH directory, or /usr/bin:/bin when PATH is unset, for an executable of this
// name. It returns an empty string when none is found, and the tests skip in that case.
std::string findProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream directories(path ? path : "/usr/bin:/bin");
  std::string directory;
  while (std::getline(directories, directory, ':')) {
    const std::filesystem::path candidate = std::filesystem::path(directory) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

// Turns output into a set of non-empty lines. A trailing carriage return is dropped, and with
// firstFieldOnly so is everything from the first tab, which reduces fish's "option, tab,
// description" lines to the option. Order and duplicates are lost, so results are compared as
// sets.
Words wordsOf(const std::string& text, bool firstFieldOnly = false) {
  Words words;
  std::stringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (firstFieldOnly) line = line.substr(0, line.find('\t'));
    if (!line.empty()) words.insert(line);
  }
  return words;
}

class CompletionShells : public ::testing::Test {
 protected:
  // The script for `shell`, written to a file under the test's HOME.
  std::string scriptFile(const std::string& shell, const std::string& name) {
    // The built program prints the script under the test environment. The text is written out
    // unchanged, after creating parent directories such as completions/ for zsh.
    const ProcessResult result = zun::test::runProcess(
        ZUN_CLIENT_CLI_PATH, {ZUN_CLIENT_CLI_PATH, "--generate-completion-script=" + shell},
        {.replaceEnvironment = environment()});
    EXPECT_EQ(result.status, 0);
    const std::string path = home_.path() + "/" + name;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path) << result.out;
    return path;
  }

  // HOME and the XDG directories point into the temporary home so no shell reads the user's own
  // configuration, data or cache. pathEntry supplies the PATH entry.
  std::vector<std::string> environment() const {
    const std::string& home = home_.path();
    return {"HOME=" + home, "XDG_CONFIG_HOME=" + home + "/config",
            "XDG_DATA_HOME=" + home + "/data", "XDG_CACHE_HOME=" + home + "/cache",
            "TERM=xterm", test_support::pathEntry()};
  }

  // One temporary directory per test serves as HOME and holds the scripts and shell files.
  zun::test::TempDir home_;
};

TEST_F(CompletionShells, Bash) {
  const std::string bash = findProgram("bash");
  if (bash.empty()) GTEST_SKIP() << "bash is not installed";
  const std::string script = scriptFile("bash", "zun-client-cli.bash");

  // Sources the script (passed as $0) and fills COMP_WORDS and COMP_CWORD by hand. It then calls
  // _zun-client-cli directly and prints each COMPREPLY entry on its own line. current is the index
  // of the word being completed, 1 for the first argument.
  const auto complete = [&](const std::string& words, int current) {
    const ProcessResult result = zun::test::runProcess(
        bash,
        {bash, "--norc", "--noprofile", "-c",
         "source \"$0\" && COMP_WORDS=(" + words + ") && COMP_CWORD=" + std::to_string(current) +
             " && _zun-client-cli; printf '%s\\n' \"${COMPREPLY[@]}\"",
         script},
        {.replaceEnvironment = environment()});
    EXPECT_EQ(result.err, "");
    return wordsOf(result.out);
  };
  EXPECT_EQ(complete("zun-client-cli --lo", 1), Words({"--login-id"}));
  EXPECT_EQ(complete("zun-client-cli -", 1), Words({"--login-id", "--authenticate", "-h", "--help"}));
  EXPECT_EQ(complete("zun-client-cli legacy-status --", 2),
            Words({"--login-id", "--authenticate", "--help"}));
  // After --login-id the next word is a free value, so nothing is offered.
  EXPECT_EQ(complete("zun-client-cli --login-id ''", 2), Words());
}

// zsh completes only inside its line editor, so an interactive zsh runs on a
// pseudo-terminal; a zle-line-init widget types the line, asks for completion
// and records every match the completion system is handed, then exits.
TEST_F(CompletionShells, Zsh) {
  const std::string zsh = findProgram("zsh");
  if (zsh.empty()) GTEST_SKIP() << "zsh is not installed";
  // The file is placed under completions/ so the fpath line in .zshrc finds it. zsh autoloads a
  // function from a file of the same name.
  scriptFile("zsh", "completions/_zun-client-cli");
  // The compadd wrapper collects the matches with -O and then adds them for real. The record
  // therefore lists every match handed over, even when the line editor inserts only one.
  std::ofstream(home_.path() + "/.zshrc") <<
      R"(fpath=($ZDOTDIR/completions $fpath)
autoload -Uz compinit && compinit -u -D
compadd() {
  local -a offered
  builtin compadd -O offered "$@"
  print -rl -- $offered >> $ZDOTDIR/offered
  builtin compadd "$@"
}
zun-test-complete() {
  BUFFER=$ZUN_TEST_LINE
  CURSOR=$#BUFFER
  zle complete-word
  print -r -- done >> $ZDOTDIR/finished
  exit
}
zle -N zle-line-init zun-test-complete
)";

  const auto complete = [&](const std::string& line) {
    // Both files are removed first so results left by an earlier line cannot pass for this one.
    std::filesystem::remove(home_.path() + "/offered");
    std::filesystem::remove(home_.path() + "/finished");
    std::vector<std::string> env = environment();
    env.push_back("ZDOTDIR=" + home_.path());
    env.push_back("ZUN_TEST_LINE=" + line);
    // ZDOTDIR makes zsh read the .zshrc above, and ZUN_TEST_LINE is the text the widget types.
    const ProcessResult result = test_support::runInTerminal({zsh, "-i"}, env, 80, false);
    std::stringstream finished;
    finished << std::ifstream(home_.path() + "/finished").rdbuf();
    // A missing "done" means the widget never ran or completion never returned. The terminal
    // output is shown to help.
    EXPECT_EQ(finished.str(), "done\n") << "zsh did not complete; it showed:\n"
                                        << result.out;
    std::stringstream offered;
    offered << std::ifstream(home_.path() + "/offered").rdbuf();
    return wordsOf(offered.str());
  };
  EXPECT_EQ(complete("zun-client-cli --lo"), Words({"--login-id"}));
  EXPECT_EQ(complete("zun-client-cli -"), Words({"--login-id", "--authenticate", "-h", "--help"}));
}

TEST_F(CompletionShells, FishOffersTheOptionsButNotHelp) {
  const std::string fish = findProgram("fish");
  if (fish.empty()) GTEST_SKIP() << "fish is not installed";
  const std::string script = scriptFile("fish", "zun-client-cli.fish");

  // complete -C asks fish for completions of a command line. The script and the line arrive as
  // $argv, so they need no quoting.
  const auto complete = [&](const std::string& line) {
    const ProcessResult result = zun::test::runProcess(
        fish, {fish, "--no-config", "-c", "source $argv[1]; complete -C$argv[2]", script, line},
        {.replaceEnvironment = environment()});
    EXPECT_EQ(result.err, "");
    return result.out;
  };
  // fish keeps the option's description after a tab.
  EXPECT_EQ(complete("zun-client-cli --lo"), "--login-id\tThe ZUN ID\n");
  EXPECT_EQ(wordsOf(complete("zun-client-cli -"), true), Words({"--login-id", "--authenticate"}));
  // Neither -h nor --help is offered, even after "--".
  EXPECT_EQ(wordsOf(complete("zun-client-cli --"), true), Words({"--login-id", "--authenticate"}));
}

}  // namespace
}  // namespace zun::cli
