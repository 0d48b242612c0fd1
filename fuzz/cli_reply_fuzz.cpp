// Fuzzes the reply framing and decoding: the input is what the client's reads
// may receive. A failed parse must name one of the two parse errors; a
// reply that parses must survive a round trip through the encoder, must not
// change when more bytes follow its frame, and must turn into the run step's
// outcome without trouble.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "command.h"
#include "framing.h"
#include "messages.h"

namespace {

using zun::cli::CLI_CLIResponse;
using zun::cli::MessageError;

void check(bool condition) {
  if (!condition) std::abort();
}

// The message's bytes as the encoder writes them (fields in number order,
// then the unknown-field store), which makes two messages comparable.
std::string encoded(const CLI_CLIResponse& reply) {
  std::string bytes;
  check(reply.SerializeToString(&bytes));
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto reply = zun::cli::parseDelimited<CLI_CLIResponse>(input);
  if (!reply) {
    check(reply.error() == MessageError::truncated || reply.error() == MessageError::malformed);
    return 0;
  }
  const std::string message = encoded(reply.value());

  std::string followed(input);
  followed.append("\x08\x01\xff", 3);
  const auto again = zun::cli::parseDelimited<CLI_CLIResponse>(followed);
  check(again.hasValue() && encoded(again.value()) == message);

  const auto frame = zun::cli::writeDelimited(reply.value());
  check(frame.hasValue());
  const auto decoded = zun::cli::parseDelimited<CLI_CLIResponse>(frame.value());
  check(decoded.hasValue() && encoded(decoded.value()) == message);

  // What the run step makes of the reply: a status the parent sees in full,
  // 0 exactly for a result of 0, else the result's low 8 bits unless those
  // are 0; and at most one of the two texts, taken from the reply.
  const zun::cli::RunOutcome outcome = zun::cli::outcomeOfReply(reply.value());
  const std::int32_t result = reply.value().result();
  const int lowBits = static_cast<int>(static_cast<std::uint32_t>(result) & 0xFF);
  check(outcome.status >= 0 && outcome.status <= 255);
  check((outcome.status == 0) == (result == 0));
  if (lowBits != 0) check(outcome.status == lowBits);
  check(!(outcome.standardOutput && outcome.standardErrorLine));
  if (outcome.standardOutput) check(outcome.standardOutput->size() <= size + 1);
  return 0;
}
