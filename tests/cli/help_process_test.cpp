// The help screen as the built program prints it: laid out for the terminal
// on standard output (a real pseudo-terminal of the chosen width), or for 80
// columns when there is none; and what the program does when standard output
// refuses the help screen or a completion script.
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "support/bytes.h"
#include "support/help_screens.h"
#include "support/run_process.h"
#include "support/temp_dir.h"
#include "support/terminal.h"
#include "support/test_peer.h"

namespace zun::cli {
namespace {

using zun::test::ProcessResult;

// As printed: the screen and the newline that ends it.
const std::string kHelpAt80 = std::string(test_support::kHelpAt80) + "\n";
const std::string kHelpAt40 = std::string(test_support::kHelpAt40) + "\n";

class HelpProcess : public ::testing::Test {
 protected:
  ProcessResult inTerminal(unsigned short columns, std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), ZUN_CLIENT_CLI_PATH);
    return test_support::runInTerminal(arguments, environment(), columns);
  }
  // Standard output a terminal, standard error a pipe, standard input /dev/null.
  ProcessResult withTerminalOnStandardOutputOnly(unsigned short columns,
                                                 std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), ZUN_CLIENT_CLI_PATH);
    return test_support::runWithTerminalOnStandardOutput(arguments, environment(), columns);
  }
  ProcessResult withPipes(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), ZUN_CLIENT_CLI_PATH);
    return zun::test::runProcess(arguments[0], arguments, {.replaceEnvironment = environment()});
  }
  std::vector<std::string> environment() const {
    return {"HOME=" + home_.path(), test_support::pathEntry()};
  }

  zun::test::TempDir home_;
};

TEST_F(HelpProcess, FollowsTheTerminalWidth) {
  const ProcessResult at80 = inTerminal(80, {"--help"});
  EXPECT_EQ(at80.out, kHelpAt80);
  EXPECT_EQ(at80.status, 0);

  const ProcessResult at40 = inTerminal(40, {"-h"});
  EXPECT_EQ(at40.out, kHelpAt40);
  EXPECT_EQ(at40.status, 0);

  const ProcessResult unknownWidth = inTerminal(0, {"--help"});
  EXPECT_EQ(unknownWidth.out, kHelpAt80);

  // The terminal that counts is the one on standard output.
  const ProcessResult onlyOutputAt40 = withTerminalOnStandardOutputOnly(40, {"--help"});
  EXPECT_EQ(onlyOutputAt40.out, kHelpAt40);
  EXPECT_EQ(onlyOutputAt40.err, "");
  EXPECT_EQ(onlyOutputAt40.status, 0);
}

TEST_F(HelpProcess, WithoutATerminalUses80Columns) {
  const ProcessResult result = withPipes({"legacy-status", "--help"});
  EXPECT_EQ(result.out, kHelpAt80);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 0);
}

TEST_F(HelpProcess, HelpMakesNoConnectionEvenForABadCommand) {
  test_support::TestPeer peer(test_support::clientSocketPath(home_.path()), {{test_support::bytes("00")}});
  const ProcessResult result = withPipes({"nonsense", "-h"});
  EXPECT_EQ(result.out, kHelpAt80);
  EXPECT_EQ(result.status, 0);
  EXPECT_FALSE(peer.connected());
}

TEST_F(HelpProcess, EmptyCommandLineShowsHelpOnStandardError) {
  const ProcessResult result = withPipes({});
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "Error: Missing expected argument '<command>'\n\n" + kHelpAt80);
  EXPECT_EQ(result.status, 64);

  // Its width is still that of the terminal on standard output, also when
  // standard error, where it goes, is no terminal.
  const ProcessResult inNarrowTerminal = inTerminal(40, {});
  EXPECT_EQ(inNarrowTerminal.out,
            "Error: Missing expected argument '<command>'\n\n" + kHelpAt40);
  EXPECT_EQ(inNarrowTerminal.status, 64);

  const ProcessResult errorOnAPipe = withTerminalOnStandardOutputOnly(40, {});
  EXPECT_EQ(errorOnAPipe.out, "");
  EXPECT_EQ(errorOnAPipe.err, "Error: Missing expected argument '<command>'\n\n" + kHelpAt40);
  EXPECT_EQ(errorOnAPipe.status, 64);
}

// Help and completion scripts that do not arrive are no success: a script that
// redirects them into a file must be able to tell. A pipe without a reader
// fails the same way and never ends the client through SIGPIPE (it starts with
// default dispositions here).
TEST_F(HelpProcess, OutputThatCannotBeWritten) {
  const std::string kOutputFailure =
      "ZUN Client CLI failed to write output: The operation couldn't be completed. "
      "(OutputError error 0.)\n";
  const std::vector<std::string> requests[] = {
      {"--help"},
      {"legacy-status", "-h"},
      {"--generate-completion-script", "bash"},
      {"--generate-completion-script=zsh"},
      {"--generate-completion-script", "fish"},
  };
  struct Destination {
    const char* what;
    bool full;  // else a pipe whose reader is gone
    bool standardErrorOnItToo;
    std::string standardError;
  } destinations[] = {
      {"a full device", true, false, kOutputFailure},
      {"a closed pipe", false, false, kOutputFailure},
      // The failure line is lost too, but the status still tells.
      {"a closed pipe for both streams", false, true, ""},
  };
  for (const auto& request : requests) {
    for (const Destination& destination : destinations) {
      const int output = test_support::unwritableOutput(destination.full);
      ASSERT_GE(output, 0);
      std::vector<std::string> arguments{ZUN_CLIENT_CLI_PATH};
      arguments.insert(arguments.end(), request.begin(), request.end());
      const ProcessResult result = test_support::runWithStandardOutput(
          arguments, environment(), output, destination.standardErrorOnItToo ? output : -1);
      ::close(output);
      const std::string what = request.front() + " to " + destination.what;
      EXPECT_EQ(result.signal, 0) << what;
      EXPECT_EQ(result.err, destination.standardError) << what;
      EXPECT_EQ(result.status, 1) << what;
    }
  }
}

}  // namespace
}  // namespace zun::cli
