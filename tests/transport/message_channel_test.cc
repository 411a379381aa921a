/*
 * Tests the message channels of an authenticated QUIC connection built with the QuicTestBed
 * fixture. Each test binds a host, connects a test client through connect_ready, and then drives
 * sends and receives inside the coroutine given to run. Sends refused for the wrong channel, the
 * wrong direction or an invalid message must leave the connection open. Faults in what the client
 * sends (bad frames, half a frame, a finished stream, a reader that stops reading) must fail the
 * host's receive or send and close the connection with application code 1. Tests that pass default
 * TransportTimings run against the product's limits; the rest use what bind_host and
 * client_options supply without arguments.
 */
#include "tests/transport/quic_test_bed.h"

namespace tw::test {
namespace {

using protocol::Channel;
using transport::TransportError;
using transport::TransportFailure;

// Encodes a message into its wire frame. Calling .value() on the result throws if encoding fails,
// so only messages that encode cleanly may be passed.
std::vector<std::uint8_t> frame_of(const protocol::Message& message) {
  return protocol::encode_message(message).value();
}

// Builds a key frame of `size` bytes filled with 0x5a. Its first four bytes are overwritten with
// size - 4 in big-endian order, so the payload reads as one length-prefixed NAL unit; for example,
// size 64 gives the prefix 00 00 00 3c. The size must be at least 4: a smaller size makes the
// subtraction wrap and leaves data[0..3] past the end of the buffer.
protocol::VideoFrame video_frame(std::size_t size) {
  protocol::VideoFrame frame;
  frame.session_id = {0, 9};
  frame.sequence = 1;
  frame.key_frame = true;
  frame.data.assign(size, 0x5a);
  const auto nal = static_cast<std::uint32_t>(size - 4);
  frame.data[0] = static_cast<std::uint8_t>(nal >> 24);
  frame.data[1] = static_cast<std::uint8_t>(nal >> 16);
  frame.data[2] = static_cast<std::uint8_t>(nal >> 8);
  frame.data[3] = static_cast<std::uint8_t>(nal);
  return frame;
}

using MessageChannelTest = QuicTestBed;

// Refused sends write nothing: the next message the client reads is the one
// sent after them, and the connection stays open.
TEST_F(MessageChannelTest, RefusedSendWritesNothingAndKeepsTheConnection) {
  run([&]() -> asio::awaitable<void> {
    auto host = bind_host();
    CO_REQUIRE(host.has_value());
    auto pair = co_await connect_ready(*host, client_options());
    CO_REQUIRE(pair.has_value());
    // Each case pairs a channel with a message kind the sender must refuse on it, along with the
    // error expected for that refusal.
    struct Case {
      Channel channel;
      protocol::Message message;
      TransportError error;
    };
    // The first two cases put a video frame on Control and ConnectionAccepted on Input, giving
    // WrongChannel. The last two are kinds the host is not allowed to send at all, giving
    // WrongDirection, so both kinds of refusal are covered.
    const std::vector<Case> cases = {
        {Channel::Control, video_frame(64), TransportError::WrongChannel},
        {Channel::Input, protocol::ConnectionAccepted{}, TransportError::WrongChannel},
        {Channel::Control, protocol::ConnectionHello{}, TransportError::WrongDirection},
        {Channel::Control, protocol::WindowListRequest{3}, TransportError::WrongDirection},
    };
    for (const Case& c : cases) {
      auto refused = co_await pair->host.channel(c.channel).send(c.message);
      CO_REQUIRE(!refused.has_value());
      // These refusals carry detail 0, whereas a Wire failure carries its WireError code in the
      // second field, as the next test shows.
      EXPECT_EQ(refused.error(), (TransportFailure{c.error, 0}));
    }
    // The client side refuses host-to-client kinds the same way.
    auto client_refused =
        co_await pair->client.channel(Channel::Control)
            .send(protocol::Message{protocol::HostInfo{4, std::nullopt, std::nullopt}});
    CO_REQUIRE(!client_refused.has_value());
    EXPECT_EQ(client_refused.error().error, TransportError::WrongDirection);

    // A valid message is sent after the refusals and is the first thing the client reads. This
    // shows that none of the refused sends put any bytes on the stream.
    const protocol::Message accepted = protocol::ConnectionAccepted{};
    auto sent = co_await pair->host.control().send(accepted);
    CO_REQUIRE(sent.has_value());
    auto received = co_await pair->client.channel(Channel::Control).receive();
    CO_REQUIRE(received.has_value());
    EXPECT_EQ(*received, accepted);
    EXPECT_FALSE(pair->client.connection().is_closed());
  });
}

TEST_F(MessageChannelTest, InvalidMessageIsAWireErrorAndKeepsTheConnection) {
  run([&]() -> asio::awaitable<void> {
    auto host = bind_host();
    CO_REQUIRE(host.has_value());
    auto pair = co_await connect_ready(*host, client_options());
    CO_REQUIRE(pair.has_value());
    protocol::WindowList invalid;  // request id 0 is never valid
    auto refused = co_await pair->host.control().send(protocol::Message{invalid});
    CO_REQUIRE(!refused.has_value());
    // The WireError is cast to uint8_t because that is the type of TransportFailure's detail
    // field.
    EXPECT_EQ(refused.error(),
              (TransportFailure{TransportError::Wire,
                                static_cast<std::uint8_t>(protocol::WireError::InvalidMessage)}));
    // A valid send on the same channel still succeeds afterwards, so the refused message did not
    // leave the channel unusable.
    auto sent =
        co_await pair->host.control().send(protocol::Message{protocol::ConnectionAccepted{}});
    EXPECT_TRUE(sent.has_value());
    EXPECT_FALSE(pair->client.connection().is_closed());
  });
}

// Whatever the client gets wrong in a frame, the host's receive fails and the
// connection closes with code 1.
TEST_F(MessageChannelTest, BadFrameFromTheClientFailsTheReceiveAndClosesWithCodeOne) {
  // Overwriting the first byte of an otherwise valid frame produces the bad-magic case, so the
  // magic check is the only thing that can reject it.
  std::vector<std::uint8_t> bad_magic = frame_of(protocol::HostInfoRequest{1});
  bad_magic[0] = 'X';
  protocol::PointerInput pointer;
  pointer.session_id = {0, 1};
  pointer.sequence = 1;
  struct Case {
    const char* name;
    Channel channel;
    std::vector<std::uint8_t> bytes;
    TransportFailure failure;
  };
  // The cases are a video frame sent up the Video channel (a kind only the host sends), a pointer
  // input sent on Control, and a corrupt header. Each fault maps to its own TransportFailure.
  const std::vector<Case> cases = {
      {"host-to-client kind",
       Channel::Video,
       frame_of(video_frame(128)),
       {TransportError::WrongDirection, 0}},
      {"another channel's kind",
       Channel::Control,
       frame_of(pointer),
       {TransportError::WrongChannel, 0}},
      {"bad magic",
       Channel::Control,
       bad_magic,
       {TransportError::Wire, static_cast<std::uint8_t>(protocol::WireError::BadMagic)}},
  };
  // Each case gets a fresh host and connection, because the connection is expected to close after
  // the fault.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    run([&]() -> asio::awaitable<void> {
      auto host = bind_host();
      CO_REQUIRE(host.has_value());
      auto pair = co_await connect_ready(*host, client_options());
      CO_REQUIRE(pair.has_value());
      // send_raw writes the bytes as they are, bypassing the checks that channel().send applies.
      // That is how a faulty peer is imitated here.
      const auto written = co_await pair->client.send_raw(c.channel, c.bytes);
      CO_REQUIRE(written == transport::IoStatus::Ok);
      auto received = co_await pair->host.channel(c.channel).receive();
      CO_REQUIRE(!received.has_value());
      EXPECT_EQ(received.error(), c.failure);
      // wait_closed yields the close record the client observed, waiting at most 2 s for it.
      auto record = co_await pair->client.wait_closed(2s);
      CO_REQUIRE(record.has_value());
      EXPECT_EQ(record->application_code, 1u);
    });
    // An Asio io_context that has run out of work must be restarted before it can run again, so
    // restart is called before the next case's run.
    io_.restart();
  }
}

// Uses the product's frame limit of 10 s.
TEST_F(MessageChannelTest, HalfAFrameTimesOutAndClosesWithCodeOne) {
  run([&]() -> asio::awaitable<void> {
    // Default TransportTimings gives the product's values, so the receive below waits out the full
    // frame limit.
    auto host = bind_host(transport::TransportTimings{});
    CO_REQUIRE(host.has_value());
    auto pair = co_await connect_ready(*host, client_options(transport::TransportTimings{}));
    CO_REQUIRE(pair.has_value());
    std::vector<std::uint8_t> frame = frame_of(protocol::HostInfoRequest{300});
    // Only the first five bytes are kept, so the host sees the start of a frame and then nothing
    // more until the frame I/O limit expires.
    frame.resize(5);
    const auto written = co_await pair->client.send_raw(Channel::Control, frame);
    CO_REQUIRE(written == transport::IoStatus::Ok);
    // Timing starts just before the receive, so EXPECT_GE checks that the host waited at least the
    // full 10 s before giving up.
    const auto started = transport::Clock::now();
    auto received = co_await pair->host.control().receive();
    CO_REQUIRE(!received.has_value());
    EXPECT_EQ(received.error().error, TransportError::TimedOut);
    EXPECT_GE(transport::Clock::now() - started, 10s);
    auto record = co_await pair->client.wait_closed(2s);
    CO_REQUIRE(record.has_value());
    EXPECT_EQ(record->application_code, 1u);
  });
}

TEST_F(MessageChannelTest, FinishedClientStreamIsConnectionLostWithCodeOne) {
  run([&]() -> asio::awaitable<void> {
    auto host = bind_host();
    CO_REQUIRE(host.has_value());
    auto pair = co_await connect_ready(*host, client_options());
    CO_REQUIRE(pair.has_value());
    // A whole message first: it is still delivered before the end of the stream.
    const protocol::Message request = protocol::HostInfoRequest{8};
    // The request is sent before finish, so the first receive still returns it. The second receive
    // then meets the end of the stream and reports ConnectionLost.
    auto sent = co_await pair->client.channel(Channel::Control).send(request);
    CO_REQUIRE(sent.has_value());
    // finish ends the client's Control stream, which the host treats as a lost connection rather
    // than a clean end.
    const auto finished = co_await pair->client.finish(Channel::Control);
    CO_REQUIRE(finished == transport::IoStatus::Ok);
    auto first = co_await pair->host.control().receive();
    CO_REQUIRE(first.has_value());
    EXPECT_EQ(*first, request);
    auto second = co_await pair->host.control().receive();
    CO_REQUIRE(!second.has_value());
    EXPECT_EQ(second.error().error, TransportError::ConnectionLost);
    auto record = co_await pair->client.wait_closed(2s);
    CO_REQUIRE(record.has_value());
    EXPECT_EQ(record->application_code, 1u);
  });
}

// The receiving side keeps its frame buffer from frame to frame: a frame
// after a larger one, or one that outgrows the buffer, arrives intact, with
// none of an earlier frame's bytes.
TEST_F(MessageChannelTest, FramesOfChangingSizeArriveIntactOnOneChannel) {
  run([&]() -> asio::awaitable<void> {
    using namespace asio::experimental::awaitable_operators;
    auto host = bind_host();
    CO_REQUIRE(host.has_value());
    auto pair = co_await connect_ready(*host, client_options());
    CO_REQUIRE(pair.has_value());
    // The sizes alternate between large and small, and twice exceed every earlier size (1.5 MiB,
    // then 2 MiB). The receiver therefore has to reuse a larger buffer for smaller frames and also
    // grow it.
    const std::vector<std::size_t> sizes = {64 * 1024,   1536 * 1024, 16,        1024 * 1024,
                                            2048 * 1024, 5,           700 * 1024};
    std::uint64_t sequence = 0;
    for (const std::size_t size : sizes) {
      protocol::VideoFrame frame = video_frame(size);
      frame.sequence = ++sequence;
      // Each frame's bytes differ from every other's, so stale bytes show.
      for (std::size_t i = 4; i < size; ++i) {
        frame.data[i] = static_cast<std::uint8_t>(i * 31 + sequence * 7);
      }
      const protocol::Message message = std::move(frame);
      // The && operator runs the send and the receive concurrently and waits for both. Awaiting
      // them one after the other would stall a large frame, because the sender needs the reader to
      // free stream credit.
      auto [sent, received] = co_await (pair->host.video().send(message) &&
                                        pair->client.channel(Channel::Video).receive());
      CO_REQUIRE(sent.has_value());
      CO_REQUIRE(received.has_value());
      EXPECT_TRUE(*received == message) << "frame of " << size << " bytes";
    }
  });
}

// A client that stops reading stops the host's sender: the send waits for
// stream credit instead of buffering, and times out with code 1.
TEST_F(MessageChannelTest, FullStreamWindowSuspendsTheSender) {
  run([&]() -> asio::awaitable<void> {
    // frame_io is cut to 1 s so the blocked send times out quickly; quick_timings supplies every
    // other value.
    transport::TransportTimings timings = quick_timings();
    timings.frame_io = 1s;
    auto host = bind_host(timings);
    CO_REQUIRE(host.has_value());
    auto pair = co_await connect_ready(*host, client_options(timings));
    CO_REQUIRE(pair.has_value());
    const protocol::Message frame = video_frame(256 * 1024);
    int delivered = 0;
    std::expected<void, TransportFailure> sent;
    // The client never reads Video, so sends succeed until the stream window fills, and the next
    // send waits out frame_io. Sixty-four frames of 256 KiB come to 16 MiB, far more than the
    // window holds, so the loop always ends on a failure.
    for (int i = 0; i < 64; ++i) {
      sent = co_await pair->host.video().send(frame);
      if (!sent) break;
      ++delivered;
    }
    CO_REQUIRE(!sent.has_value());
    EXPECT_EQ(sent.error().error, TransportError::TimedOut);
    // Only what fits in the client's 1 MiB stream window was taken.
    EXPECT_LE(delivered, 4);
    auto record = co_await pair->client.wait_closed(2s);
    CO_REQUIRE(record.has_value());
    EXPECT_EQ(record->application_code, 1u);
  });
}

// With the product's values: 15 s idle timeout, 3 s keep-alive. The client
// sends no keep-alives of its own, so the host's keep the connection open.
TEST_F(MessageChannelTest, IdleChannelOutlivesTheIdleTimeout) {
  run([&]() -> asio::awaitable<void> {
    auto host = bind_host(transport::TransportTimings{});
    CO_REQUIRE(host.has_value());
    // keep_alive is turned off on the client, so only the host's keep-alives cross the quiet
    // period.
    TestClientOptions options = client_options(transport::TransportTimings{});
    options.keep_alive = false;
    auto pair = co_await connect_ready(*host, options);
    CO_REQUIRE(pair.has_value());
    // Waiting 18 s goes past the 15 s idle timeout, so the connection surviving shows that the
    // host's keep-alives kept it open.
    asio::steady_timer idle(io_, 18s);
    co_await idle.async_wait(asio::use_awaitable);
    EXPECT_FALSE(pair->client.connection().is_closed());
    // A request sent after the wait still arrives, which shows the connection is usable and not
    // merely unclosed.
    const protocol::Message request = protocol::HostInfoRequest{42};
    auto sent = co_await pair->client.channel(Channel::Control).send(request);
    CO_REQUIRE(sent.has_value());
    auto received = co_await pair->host.control().receive();
    CO_REQUIRE(received.has_value());
    EXPECT_EQ(*received, request);
  });
}

}  // namespace
}  // namespace tw::test
