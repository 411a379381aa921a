/*
 * Tests the frame codec. encode_message turns a Message into an 11-byte header plus body, and
 * decode_header checks the header alone. decode_message applies the same header checks, requires
 * the declared length to match the bytes present, parses the body and validates the result. Cases
 * cover exact bytes, a round trip and channel for every kind, and the order of header checks. They
 * also cover body faults reported as MalformedBody and the per-kind decode budget. Validation runs
 * at both ends, so an invalid message is neither encoded nor accepted.
 */
#include "core/protocol/wire.h"

#include <gtest/gtest.h>

#include "core/protocol/validation.h"
#include "tests/protocol/test_bytes.h"
#include "tests/protocol/test_records.h"

namespace tw::protocol {
namespace {

using test::cat;
using test::frame;
using test::hex;

// Drops the kFrameHeaderSize header bytes, leaving only the body.
Bytes body_of(const std::vector<std::uint8_t>& f) {
  return Bytes(f.begin() + kFrameHeaderSize, f.end());
}

// 300 encodes as the marker FB followed by two little-endian bytes, 2C 01 = 0x012C; the type byte
// 12 is 18.
TEST(Wire, ByteExamples) {
  EXPECT_EQ(encode_message(HostInfoRequest{.request_id = 300}).value(),
            hex("54 57 4E 44 00 01 12 00 00 00 03 FB 2C 01"));

  const auto scroll = encode_message(ScrollInput{
      .session_id = {0, 1}, .sequence = 1, .delta_x_milli_points = -3, .delta_y_milli_points = 3});
  // Session {0, 1} and sequence 1 take one byte each. The signed deltas map 3 to 06 and -3 to 05,
  // giving non-negatives even codes and negatives odd ones.
  EXPECT_EQ(body_of(scroll.value()), hex("01 01 05 06"));

  const auto list = encode_message(WindowList{.request_id = 1, .windows = {{"a", "b"}}});
  // Request id 01, one window, then each string as its length and bytes: 01 61 for "a", 01 62 for
  // "b".
  EXPECT_EQ(body_of(list.value()), hex("01 01 01 61 01 62"));
}

TEST(Wire, EveryKindRoundTripsOnItsChannel) {
  const auto messages = test::one_of_each_kind();
  ASSERT_EQ(messages.size(), kMessageKindCount);
  for (const Message& message : messages) {
    const auto encoded = encode_message(message);
    ASSERT_TRUE(encoded.has_value()) << "kind " << message.index();
    // Byte 6 is the type code, the variant index plus one, so types run from 1 to 19.
    EXPECT_EQ((*encoded)[6], message.index() + 1);
    const auto header = decode_header(*encoded);
    ASSERT_TRUE(header.has_value());
    EXPECT_EQ(header->body_length, encoded->size() - kFrameHeaderSize);
    const auto decoded = decode_message(*encoded);
    ASSERT_TRUE(decoded.has_value()) << "kind " << message.index();
    EXPECT_EQ(*decoded, message) << "kind " << message.index();

    // Indices 6 and 7 belong to the video channel and 9 to 11 to input. Every other kind goes to
    // control, including Resize at 8.
    const Channel expected = message.index() == 6 || message.index() == 7    ? Channel::Video
                             : message.index() >= 9 && message.index() <= 11 ? Channel::Input
                                                                             : Channel::Control;
    EXPECT_EQ(for_message(message), expected) << "kind " << message.index();
  }
}

TEST(Wire, HeaderChecksInOrder) {
  // Builds an empty-body frame and overwrites bytes 7 to 10 with a big-endian length, so the
  // declared length can exceed the bytes present.
  auto header = [](std::uint8_t type, std::uint32_t length) {
    Bytes h = frame(type, {});
    for (int i = 0; i < 4; ++i) h[7 + i] = static_cast<std::uint8_t>(length >> (24 - 8 * i));
    return h;
  };
  const Bytes hello = header(1, 0);
  struct Case {
    const char* name;
    Bytes bytes;
    std::optional<WireError> error;
  };
  // Ten bytes are one short of the header, so they report Truncated, and bad magic wins over a bad
  // version. Types 0 and 20 fall outside 1 to 19. Body limits depend on the type: type 8 accepts
  // 8,388,672, type 4 accepts 524,288, and types 4 and 7 refuse 524,289.
  Case cases[] = {
      {"10 bytes starting with the magic", Bytes(hello.begin(), hello.begin() + 10),
       WireError::Truncated},
      {"bad magic and bad version", hex("54 57 4E 45 01 00 01 00 00 00 00"), WireError::BadMagic},
      {"version 01 00", hex("54 57 4E 44 01 00 01 00 00 00 00"), WireError::UnsupportedWireVersion},
      {"type 0", header(0, 0), WireError::InvalidMessageType},
      {"type 20", header(20, 0), WireError::InvalidMessageType},
      {"video frame at its limit", header(8, 8'388'672), std::nullopt},
      {"video frame past its limit", header(8, 8'388'673), WireError::BodyTooLarge},
      {"window list at its limit", header(4, 524'288), std::nullopt},
      {"window list past its limit", header(4, 524'289), WireError::BodyTooLarge},
      {"video config past its limit", header(7, 524'289), WireError::BodyTooLarge},
  };
  for (const Case& c : cases) {
    const auto result = decode_header(c.bytes);
    if (c.error) {
      EXPECT_EQ(result.error(), *c.error) << c.name;
      // These frames carry no body, yet decode_message must report the header error rather than a
      // length mismatch, so the header checks come first.
      EXPECT_EQ(decode_message(c.bytes).error(), *c.error) << c.name;
    } else {
      EXPECT_TRUE(result.has_value()) << c.name;
    }
  }
}

TEST(Wire, FrameAndBodyLengthMustAgree) {
  const Bytes good = encode_message(HostInfoRequest{.request_id = 300}).value();
  // One byte extra or one missing gives LengthMismatch. A matching length around a stray 00 after
  // the request id gives MalformedBody, so the body must be consumed exactly.
  EXPECT_EQ(decode_message(cat(good, {0x00})).error(), WireError::LengthMismatch);
  EXPECT_EQ(decode_message(Bytes(good.begin(), good.end() - 1)).error(), WireError::LengthMismatch);
  EXPECT_EQ(decode_message(frame(18, hex("FB 2C 01 00"))).error(), WireError::MalformedBody);
}

TEST(Wire, BodyFailuresAreMalformed) {
  const Bytes session = hex("01");
  struct Case {
    const char* name;
    std::uint8_t type;
    Bytes body;
  };
  // Each body reaches a value the decoder refuses. The cases are an FC marker for x (FB is
  // accepted below), button tag 2, role 2, error code 8, a flag of 2, and a title whose UTF-8 is
  // cut or broken. They also include an FF session marker and a request with no id.
  const Case cases[] = {
      {"pointer x as FC marker", 10, cat(session, hex("01 FC 05 00 00 00 00 00 00"))},
      {"pointer button tag 2", 10, cat(session, hex("01 05 05 02 00 00"))},
      {"hello role 2", 1, hex("02")},
      {"error code 8", 15, hex("08")},
      {"key frame flag 2", 8, cat(session, hex("01 00 02 05 00 00 00 01 65"))},
      {"title with a cut UTF-8 sequence", 4, hex("01 01 01 61 01 C3")},
      {"title with invalid UTF-8", 4, hex("01 01 01 61 02 C3 28")},
      {"session id FF marker", 14, hex("FF")},
      {"empty body", 3, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decode_message(frame(c.type, c.body)).error(), WireError::MalformedBody) << c.name;
  }
  // The same field with a longer marker than needed decodes.
  const auto pointer = decode_message(frame(10, cat(session, hex("01 FB 05 00 06 00 00"))));
  ASSERT_TRUE(pointer.has_value());
  EXPECT_EQ(std::get<PointerInput>(*pointer).x, 5);
}

// Request id 01, then the count as FB plus two little-endian bytes, then count copies of the
// window {"a", "b"}. Every id is "a", and the count must stay below 65,536.
Bytes window_list_body(std::size_t count) {
  Bytes body = hex("01");
  body.push_back(0xFB);
  body.push_back(static_cast<std::uint8_t>(count));
  body.push_back(static_cast<std::uint8_t>(count >> 8));
  for (std::size_t i = 0; i < count; ++i) {
    body.insert(body.end(), {0x01, 'a', 0x01, 'b'});
  }
  return body;
}

TEST(Wire, DecodeBudgetBoundsWindowLists) {
  // 8 + 8 + 11,000 x 48 exceeds 524,288: refused at the count although the bytes are all there.
  const Bytes too_many = frame(4, window_list_body(11'000));
  // The body is only 1 + 3 + 11,000 × 4 = 44,004 bytes, under the type 4 limit, so only the budget
  // refuses it. For 10,000 windows the budget is 8 + 8 + 480,000 = 480,016, which fits.
  ASSERT_TRUE(decode_header(too_many).has_value());
  EXPECT_EQ(decode_message(too_many).error(), WireError::MalformedBody);
  // 10,000 windows fit the budget, decode, and then fail validation.
  EXPECT_EQ(decode_message(frame(4, window_list_body(10'000))).error(), WireError::InvalidMessage);
}

// The encoder refuses a button without a state. On decode, a request id of 0 and a pointer body
// that parses but fails validation both give InvalidMessage.
TEST(Wire, InvalidMessagesAreNeitherEncodedNorDecoded) {
  PointerInput half_click{.session_id = {0, 1}, .sequence = 1, .button = PointerButton::Primary};
  EXPECT_EQ(encode_message(half_click).error(), WireError::InvalidMessage);
  EXPECT_EQ(decode_message(frame(3, hex("00"))).error(), WireError::InvalidMessage);
  EXPECT_EQ(decode_message(frame(10, hex("01 01 00 00 01 00 00"))).error(),
            WireError::InvalidMessage);
}

TEST(Wire, LargeVideoFrameRoundTrips) {
  VideoFrame frame_message{.session_id = {0, 9}, .sequence = 1, .key_frame = true};
  // The data is one unit whose 4-byte prefix holds payload, so it fills kMaxVideoFrameBytes
  // exactly and stays well-formed.
  const std::size_t payload = kMaxVideoFrameBytes - 4;
  frame_message.data.resize(payload + 4, 0x42);
  frame_message.data[0] = static_cast<std::uint8_t>(payload >> 24);
  frame_message.data[1] = static_cast<std::uint8_t>(payload >> 16);
  frame_message.data[2] = static_cast<std::uint8_t>(payload >> 8);
  frame_message.data[3] = static_cast<std::uint8_t>(payload);
  const auto encoded = encode_message(frame_message);
  ASSERT_TRUE(encoded.has_value());
  // With the session, sequence and flag added, the body must still fit kMaxVideoFrameBodySize.
  EXPECT_LE(encoded->size() - kFrameHeaderSize, kMaxVideoFrameBodySize);
  EXPECT_EQ(std::get<VideoFrame>(decode_message(*encoded).value()), frame_message);
}

}  // namespace
}  // namespace tw::protocol
