#include "framing.h"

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

// A varint count has at most ten bytes.
constexpr int kMaxCountBytes = 10;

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

std::optional<MessageError> parseDelimited(std::string_view bytes,
                                           google::protobuf::MessageLite& message) {
  silenceLibraryLog();
  // The library's streams count in int; a frame can never be larger than that.
  const int available =
      bytes.size() > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<int>(bytes.size());
  google::protobuf::io::CodedInputStream input(
      reinterpret_cast<const std::uint8_t*>(bytes.data()), available);

  // Read the count byte by byte so that running out of input (truncated) and
  // an over-long count (malformed) stay distinguishable, and so that a huge
  // count is judged against the input instead of being refused for its size.
  std::uint64_t count = 0;
  for (int index = 0;; ++index) {
    std::uint8_t byte = 0;
    if (!input.ReadRaw(&byte, 1)) return MessageError::truncated;
    count |= static_cast<std::uint64_t>(byte & 0x7F) << (7 * index);
    if ((byte & 0x80) == 0) break;
    if (index == kMaxCountBytes - 1) return MessageError::malformed;
  }

  message.Clear();
  if (count == 0) return std::nullopt;
  const int position = input.CurrentPosition();
  if (count > static_cast<std::uint64_t>(available - position)) return MessageError::truncated;
  // ParseFromArray insists that the message end exactly at the frame's end,
  // so a zero tag or a stray end-group inside the frame fails too.
  if (!message.ParseFromArray(bytes.data() + position, static_cast<int>(count))) {
    return MessageError::malformed;
  }
  return std::nullopt;
}

}  // namespace zun::cli
