// Length-delimited framing of one protobuf message over a byte buffer: the
// message's byte count as a base-128 varint, then exactly that many bytes.
// The library encodes the whole frame and decodes the message; the count is
// read here, byte by byte, so that a count cut short and one that is no
// 64-bit number fail differently. The library's log output is silenced before
// it is first used.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <google/protobuf/message_lite.h>

#include "expected.h"

namespace zun::cli {

// Failures of the message layer. The numbers are the cases' positions, which
// the generic error description names.
enum class MessageError {
  // The input ends inside the count or inside the message the count announces.
  truncated = 0,
  // The count runs past ten bytes or holds bits beyond 64 (a tenth byte
  // above 1), or the message's bytes do not decode
  // (a field past its end, an invalid wire type or field number, a string
  // that is not valid UTF-8).
  malformed = 1,
  // The encoder could not produce the frame (a message over the library's
  // 2 GiB limit).
  streamError = 2,
};

// Generic sentence naming the error's type and case, e.g.
// "The operation couldn't be completed. (MessageError error 0.)".
std::string describe(MessageError error);

// Encodes `message` in full and returns the whole frame in one buffer, ready
// for a single write.
Expected<std::string, MessageError> writeDelimited(
    const google::protobuf::MessageLite& message);

// Parses the frame at the start of `bytes` into `message`, which is cleared
// first. A count of 0 gives the all-default message. Bytes after the frame are
// left alone. On failure the content of `message` is unspecified and must not
// be used.
std::optional<MessageError> parseDelimited(std::string_view bytes,
                                           google::protobuf::MessageLite& message);

// As above, into a new message that is handed out only when the parse succeeds.
template <typename Message>
Expected<Message, MessageError> parseDelimited(std::string_view bytes) {
  Message message;
  if (const auto error = parseDelimited(bytes, message)) return *error;
  return message;
}

// How many more bytes the frame at the start of `bytes` needs before
// parseDelimited can judge it: 0 once the count and the message it announces
// have all arrived, and also for a count that runs past ten bytes or holds
// bits beyond 64, which no further byte mends; while the count itself is
// incomplete, at least 1 (the least it can still need).
std::uint64_t bytesMissing(std::string_view bytes);

}  // namespace zun::cli
