#include "framing.h"

#include <algorithm>
#include <climits>
#include <cstdint>

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <google/protobuf/stubs/logging.h>

namespace zun::cli {
namespace {

// The library logs to standard error on its own, for example when a string
// field is not valid UTF-8; the client's output is exactly what the run step
// prints, so every library message is dropped.
void discardLibraryLog(google::protobuf::LogLevel, const char*, int, const std::string&) {}

void silenceLibraryLog() {
  static const bool silenced = [] {
    google::protobuf::SetLogHandler(&discardLibraryLog);
    return true;
  }();
  (void)silenced;
}

// A varint count has at most ten bytes; the tenth holds bit 63 alone.
constexpr std::size_t kMaxCountBytes = 10;

// The count at the start of a frame, read byte by byte so that running out of
// input (incomplete) and a count that is no 64-bit number (malformed) stay
// distinguishable, and so that a huge count is judged against the input
// instead of being refused for its size.
struct Count {
  enum class State { complete, incomplete, malformed } state;
  std::uint64_t value = 0;
  std::size_t length = 0;  // bytes the count takes, when complete
};

Count readCount(std::string_view bytes) {
  std::uint64_t value = 0;
  for (std::size_t index = 0; index < bytes.size(); ++index) {
    const auto byte = static_cast<std::uint8_t>(bytes[index]);
    // Anything above 1 in the tenth byte is either bits beyond the 64th, which
    // the shift below would drop and so wrap a huge count round to a small
    // one, or a continuation into an eleventh byte.
    if (index == kMaxCountBytes - 1 && byte > 1) return {Count::State::malformed};
    value |= static_cast<std::uint64_t>(byte & 0x7F) << (7 * index);
    if ((byte & 0x80) == 0) return {Count::State::complete, value, index + 1};
  }
  return {Count::State::incomplete};
}

}  // namespace

std::string describe(MessageError error) {
  return "The operation couldn't be completed. (MessageError error " +
         std::to_string(static_cast<int>(error)) + ".)";
}

Expected<std::string, MessageError> writeDelimited(
    const google::protobuf::MessageLite& message) {
  silenceLibraryLog();
  const std::size_t size = message.ByteSizeLong();
  if (size > static_cast<std::size_t>(INT_MAX)) return MessageError::streamError;

  std::string frame;
  {
    google::protobuf::io::StringOutputStream output(&frame);
    google::protobuf::io::CodedOutputStream coded(&output);
    coded.WriteVarint32(static_cast<std::uint32_t>(size));
    message.SerializeWithCachedSizes(&coded);
    if (coded.HadError()) return MessageError::streamError;
    // Leaving the scope trims `frame` to the bytes actually written.
  }
  return frame;
}

std::uint64_t bytesMissing(std::string_view bytes) {
  const Count count = readCount(bytes);
  switch (count.state) {
    case Count::State::malformed:
      return 0;
    case Count::State::incomplete:
      // The shortest way to finish: one more byte ending the count at 0.
      return 1;
    case Count::State::complete:
      break;
  }
  const std::uint64_t present = bytes.size() - count.length;
  return count.value > present ? count.value - present : 0;
}

std::optional<MessageError> parseDelimited(std::string_view bytes,
                                           google::protobuf::MessageLite& message) {
  silenceLibraryLog();
  const Count count = readCount(bytes);
  if (count.state == Count::State::incomplete) return MessageError::truncated;
  if (count.state == Count::State::malformed) return MessageError::malformed;

  message.Clear();
  if (count.value == 0) return std::nullopt;
  // The library counts in int; a frame can never be larger than that.
  const std::size_t available =
      std::min(bytes.size() - count.length, static_cast<std::size_t>(INT_MAX));
  if (count.value > available) return MessageError::truncated;
  // ParseFromArray insists that the message end exactly at the frame's end,
  // so a zero tag or a stray end-group inside the frame fails too.
  if (!message.ParseFromArray(bytes.data() + count.length, static_cast<int>(count.value))) {
    return MessageError::malformed;
  }
  return std::nullopt;
}

}  // namespace zun::cli
