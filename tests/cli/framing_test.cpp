// Frames of the client protocol: the bytes each message encodes to, what each
// frame decodes to, and how broken frames fail.
#include "framing.h"

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "messages.h"
#include "support/bytes.h"
#include "support/temp_dir.h"

namespace zun::cli {
namespace {

using test_support::bytes;
using test_support::hex;

// Sets only the fields that are passed, which matters because a field that is set is encoded even
// when it is empty or false. The cast lets types outside the enum, such as 9 or -1, be built.
CLI_CLIRequest request(int type, std::optional<std::string> loginId = std::nullopt,
                       std::optional<bool> authenticate = std::nullopt) {
  CLI_CLIRequest message;
  message.set_type(static_cast<CLI_RequestType>(type));
  if (loginId) message.set_login_id(*loginId);
  if (authenticate) message.set_authenticate(*authenticate);
  return message;
}

// Frames the message with writeDelimited. On failure it records a test failure and returns an
// empty string.
std::string encoded(const google::protobuf::MessageLite& message) {
  auto frame = writeDelimited(message);
  EXPECT_TRUE(frame.hasValue());
  return frame ? frame.value() : std::string();
}

TEST(RequestFrame, MatchesTheWireFormat) {
  // The count is a varint. 122 bytes of text plus 2 for the type and 3 for the tag and length
  // gives 127, the largest one-byte count. 123 bytes give 128, which is written 80 01.
  const std::string longest(122, 'a');   // count 127: still one byte
  const std::string tooLong(123, 'a');   // count 128: two bytes
  // Type 0 is the default and is not written, so legacy-status is the empty message with count 00.
  // A negative type is sign-extended to 64 bits, so -1 takes ten varint bytes and the count
  // becomes 0B.
  struct Case {
    const char* what;
    CLI_CLIRequest message;
    std::string frame;
  } cases[] = {
      {"legacy-status: the empty message", request(0), bytes("00")},
      {"legacy-get-identities", request(2), bytes("02 08 02")},
      {"legacy-get-active-identity", request(3), bytes("02 08 03")},
      {"legacy-invalidate-session", request(5), bytes("02 08 05")},
      {"get-identity", request(1, "alice"), bytes("0A 08 01 82 01 05") + "alice"},
      {"get-identity, empty login id is sent", request(1, ""), bytes("05 08 01 82 01 00")},
      {"get-identity, 122-byte login id", request(1, longest),
       bytes("7F 08 01 82 01 7A") + longest},
      {"get-identity, 123-byte login id", request(1, tooLong),
       bytes("80 01 08 01 82 01 7B") + tooLong},
      {"set-active, false is sent", request(4, "bob", false),
       bytes("0B 08 04 82 01 03") + "bob" + bytes("88 01 00")},
      {"set-active, true", request(4, "bob", true),
       bytes("0B 08 04 82 01 03") + "bob" + bytes("88 01 01")},
      {"set-active, empty login id", request(4, "", false), bytes("08 08 04 82 01 00 88 01 00")},
      {"unrecognized type", request(9), bytes("02 08 09")},
      {"negative type takes ten bytes", request(-1),
       bytes("0B 08 FF FF FF FF FF FF FF FF FF 01")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(hex(encoded(c.message)), hex(c.frame)) << c.what;
  }
}

// Response fields are written in number order: result (08), error message (12), payload (1A).
// Strings that were explicitly set are written even when empty, as in 12 00 1A 00.
TEST(ResponseFrame, MatchesTheWireFormat) {
  CLI_CLIResponse failure;
  failure.set_result(-1);
  EXPECT_EQ(hex(encoded(failure)), "0B 08 FF FF FF FF FF FF FF FF FF 01");

  CLI_CLIResponse answer;
  answer.set_payload("running");
  EXPECT_EQ(hex(encoded(answer)), hex(bytes("09 1A 07") + "running"));

  CLI_CLIResponse emptyTexts;
  emptyTexts.set_error_message("");
  emptyTexts.set_payload("");
  EXPECT_EQ(hex(encoded(emptyTexts)), "04 12 00 1A 00");
}

// An absent text field is nullopt, so an absent field and a present empty one compare differently.
struct DecodedResponse {
  int result;
  std::optional<std::string> errorMessage;
  std::optional<std::string> payload;
  // The message encoded again: its fields in number order, then the unknown
  // fields exactly as they arrived.
  std::string reencoded;
};

// parseDelimited reads one frame and ignores what follows. result keeps the low 32 bits of its
// varint: 81 80 80 80 10 is 2^32 + 1, which keeps 1. Unknown field numbers are kept and written
// after the known fields. So is field 1 when it arrives with the length-delimited wire type.
TEST(ResponseFrame, Decodes) {
  struct Case {
    const char* what;
    std::string frame;
    DecodedResponse expected;
  } cases[] = {
      {"count 0: all defaults, nothing present", bytes("00"), {0, {}, {}, ""}},
      {"bytes after the frame are left alone", bytes("00 AB CD EF"), {0, {}, {}, ""}},
      {"payload", bytes("04 1A 02") + "hi", {0, {}, "hi", "1A 02 68 69"}},
      {"present empty payload", bytes("02 1A 00"), {0, {}, "", "1A 00"}},
      {"present empty error text", bytes("04 08 03 12 00"), {3, "", {}, "08 03 12 00"}},
      {"a second frame after the first is not read", bytes("04 1A 02") + "hi" + bytes("02 08 01"),
       {0, {}, "hi", "1A 02 68 69"}},
      {"result -1", bytes("0B 08 FF FF FF FF FF FF FF FF FF 01"),
       {-1, {}, {}, "08 FF FF FF FF FF FF FF FF FF 01"}},
      {"result keeps the low 32 bits", bytes("06 08 81 80 80 80 10"), {1, {}, {}, "08 01"}},
      {"field 4 is kept as an unknown field", bytes("04 20 07 08 03"), {3, {}, {}, "08 03 20 07"}},
      {"field 16 is kept as an unknown field", bytes("05 80 01 01 1A 00"),
       {0, {}, "", "1A 00 80 01 01"}},
      {"a later field 2 replaces an earlier one", bytes("06 12 01 61 12 01 62"),
       {0, "b", {}, "12 01 62"}},
      {"field 1 length-delimited is kept aside", bytes("03 0A 01 05"), {0, {}, {}, "0A 01 05"}},
  };
  for (const Case& c : cases) {
    const auto response = parseDelimited<CLI_CLIResponse>(c.frame);
    ASSERT_TRUE(response.hasValue()) << c.what;
    const CLI_CLIResponse& r = response.value();
    EXPECT_EQ(r.result(), c.expected.result) << c.what;
    EXPECT_EQ(r.has_error_message() ? std::optional(r.error_message()) : std::nullopt,
              c.expected.errorMessage)
        << c.what;
    EXPECT_EQ(r.has_payload() ? std::optional(r.payload()) : std::nullopt, c.expected.payload)
        << c.what;
    // SerializeAsString writes the message without the count, so reencoded holds only the message
    // bytes.
    EXPECT_EQ(hex(r.SerializeAsString()), c.expected.reencoded) << c.what;
  }
}

// GetTypeName gives the schema's full name, not the C++ class name.
TEST(Messages, ReportTheSchemasFullNames) {
  EXPECT_EQ(CLI_CLIRequest().GetTypeName(), "zun.client.cli.messages.CLIRequest");
  EXPECT_EQ(CLI_CLIResponse().GetTypeName(), "zun.client.cli.messages.CLIResponse");
}

// The request type is an open enum: 9 decodes, is kept and encodes back unchanged, and
// isNamedRequestType is what marks it as unknown. 2^32 + 1 keeps its low 32 bits and becomes
// legacyGetIdentity. A type-only request reports both other fields as absent.
TEST(RequestFrame, OpenRequestTypeRoundTrips) {
  const auto unrecognized = parseDelimited<CLI_CLIRequest>(bytes("02 08 09"));
  ASSERT_TRUE(unrecognized.hasValue());
  EXPECT_EQ(unrecognized.value().type(), 9);
  EXPECT_FALSE(isNamedRequestType(unrecognized.value().type()));
  EXPECT_EQ(hex(encoded(unrecognized.value())), "02 08 09");

  const auto wrapped = parseDelimited<CLI_CLIRequest>(bytes("06 08 81 80 80 80 10"));
  ASSERT_TRUE(wrapped.hasValue());
  EXPECT_EQ(wrapped.value().type(), legacyGetIdentity);

  const auto withAbsentFields = parseDelimited<CLI_CLIRequest>(bytes("02 08 04"));
  ASSERT_TRUE(withAbsentFields.hasValue());
  EXPECT_FALSE(withAbsentFields.value().has_login_id());
  EXPECT_FALSE(withAbsentFields.value().has_authenticate());
}

// truncated means more bytes could still complete the frame, and malformed means none could.
// Counts up to 64 bits that exceed the input are only truncated. A count longer than ten bytes, or
// one whose tenth byte carries bits past the 64th, is malformed instead of wrapping to a small
// count. Both text fields must be valid UTF-8.
TEST(ResponseFrame, BrokenFramesFail) {
  struct Case {
    const char* what;
    std::string frame;
    MessageError error;
  } cases[] = {
      {"no bytes at all", "", MessageError::truncated},
      {"input ends inside the count", bytes("80"), MessageError::truncated},
      {"input ends inside a nine-byte count", bytes("FF FF FF FF FF FF FF FF FF"),
       MessageError::truncated},
      {"count larger than the bytes that follow", bytes("05 08 01"), MessageError::truncated},
      {"enormous nine-byte count", bytes("FF FF FF FF FF FF FF FF 7F 08 01"),
       MessageError::truncated},
      {"enormous ten-byte count", bytes("FF FF FF FF FF FF FF FF FF 01 08 01"),
       MessageError::truncated},
      {"tenth count byte with its high bit set", bytes("FF FF FF FF FF FF FF FF FF FF"),
       MessageError::malformed},
      {"eleven-byte count", bytes("80 80 80 80 80 80 80 80 80 80 00 08 01"),
       MessageError::malformed},
      // Bits beyond the 64th would wrap the count round to a small one.
      {"tenth count byte 02: a count that would wrap to 0", bytes("80 80 80 80 80 80 80 80 80 02"),
       MessageError::malformed},
      {"tenth count byte 7E: a count that would wrap to 7, then 7 bytes",
       bytes("87 80 80 80 80 80 80 80 80 7E 1A 05") + "hello", MessageError::malformed},
      {"tenth count byte 03: a count whose bit 64 would be dropped, then a reply",
       bytes("FF FF FF FF FF FF FF FF FF 03 1A 05") + "hello", MessageError::malformed},
      {"payload not valid UTF-8", bytes("03 1A 01 FF"), MessageError::malformed},
      {"error text not valid UTF-8", bytes("05 08 01 12 01 C3"), MessageError::malformed},
      {"overlong UTF-8 encoding", bytes("04 1A 02 C0 80"), MessageError::malformed},
      {"string runs past the message", bytes("03 1A 05 61"), MessageError::malformed},
      {"varint runs past the message", bytes("02 08 80"), MessageError::malformed},
      {"wire type 7", bytes("02 0F 00"), MessageError::malformed},
      {"field number 0", bytes("02 00 00"), MessageError::malformed},
      {"end-group without a start", bytes("01 2C"), MessageError::malformed},
  };
  for (const Case& c : cases) {
    const auto response = parseDelimited<CLI_CLIResponse>(c.frame);
    ASSERT_FALSE(response.hasValue()) << c.what;
    EXPECT_EQ(response.error(), c.error) << c.what;
  }
}

// What the client still waits for after each read.
TEST(ResponseFrame, BytesMissing) {
  // bytesMissing gives 1 while the count is unfinished and the rest of the message once the count
  // is known. Example: 04 1A 02 has count 4 and 2 message bytes, so 2 are missing. 80 01 is count
  // 128 with none present. A count that can never be valid also gives 0, so 0 alone does not mean
  // a whole frame.
  struct Case {
    const char* what;
    std::string bytes;
    std::uint64_t missing;
  } cases[] = {
      {"no bytes at all", "", 1},
      {"count 0: the empty message", bytes("00"), 0},
      {"count only", bytes("04"), 4},
      {"part of the message", bytes("04 1A 02"), 2},
      {"whole frame", bytes("04 1A 02 68 69"), 0},
      {"whole frame and more", bytes("01 08 01 02"), 0},
      {"first byte of a two-byte count", bytes("80"), 1},
      {"two-byte count only", bytes("80 01"), 128},
      {"nine count bytes, still unfinished", bytes("FF FF FF FF FF FF FF FF FF"), 1},
      {"enormous ten-byte count", bytes("FF FF FF FF FF FF FF FF FF 01"), UINT64_MAX},
      {"count past ten bytes: nothing can mend it", bytes("FF FF FF FF FF FF FF FF FF FF"), 0},
      {"count beyond 64 bits, that would wrap to 7: nothing can mend it",
       bytes("87 80 80 80 80 80 80 80 80 02"), 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(bytesMissing(c.bytes), c.missing) << c.what;
  }
}

// The text carries only the type name and the case number: truncated 0, malformed 1, streamError
// 2.
TEST(MessageErrorDescription, NamesTypeAndCaseOnly) {
  EXPECT_EQ(describe(MessageError::truncated),
            "The operation couldn't be completed. (MessageError error 0.)");
  EXPECT_EQ(describe(MessageError::malformed),
            "The operation couldn't be completed. (MessageError error 1.)");
  EXPECT_EQ(describe(MessageError::streamError),
            "The operation couldn't be completed. (MessageError error 2.)");
}

// The library reports invalid UTF-8 on standard error by itself unless told not to.
TEST(ResponseFrame, LibraryPrintsNothing) {
  // Standard error is redirected to a file for one parse and then restored. Flushing before and
  // after keeps buffered output out of the capture.
  zun::test::TempDir directory;
  const std::string capture = directory.path() + "/stderr";
  const int file = ::open(capture.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(file, 0);
  std::fflush(stderr);
  // The duplicate keeps the original standard error so it can be put back afterwards.
  const int saved = ::dup(STDERR_FILENO);
  ::dup2(file, STDERR_FILENO);
  // Byte FF in the error text is invalid UTF-8, so the parse fails, yet nothing may reach standard
  // error.
  const auto response = parseDelimited<CLI_CLIResponse>(bytes("05 08 01 12 01 FF"));
  std::fflush(stderr);
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  ::close(file);

  EXPECT_FALSE(response.hasValue());
  FILE* written = std::fopen(capture.c_str(), "rb");
  ASSERT_NE(written, nullptr);
  // Seeking to the end and reading the position gives the file size, which must be 0.
  std::fseek(written, 0, SEEK_END);
  EXPECT_EQ(std::ftell(written), 0L);
  std::fclose(written);
}

}  // namespace
}  // namespace zun::cli
