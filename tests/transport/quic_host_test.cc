/*
 * Tests QuicHost end to end using the QuicTestBed fixture: a host is bound, test clients connect,
 * and accept hands out authenticated connections whose Control, Video and Input channels carry
 * protocol messages. Beyond the plain exchange, the tests check that accept keeps serving the
 * pinned client despite refused certificates, wrong application protocols, stalled or expired
 * handshakes, stray and spoofed first packets, and exceptions thrown inside C callbacks, and they
 * check what each failure reports. Later tests read the transport parameters the client sees, move
 * the client to a new socket mid-session, and check close codes and bind-address validation. Fault
 * hooks are installed through free functions and cleared as soon as the attempt that uses them
 * ends.
 */
#include <ngtcp2/ngtcp2.h>

#include "core/security/verify_fault_hook.h"
#include "core/transport/fault_hook.h"
#include "tests/transport/quic_test_bed.h"

namespace tw::test {
namespace {

using protocol::Channel;
using transport::TransportError;
using transport::TransportFailure;

// Builds frame number `sequence` with `size` bytes. Only sequence 1 is a key frame, and the
// presentation time advances 1000 µs per frame. Each byte is i*31 + sequence, so two frames of the
// same size differ. The first four bytes are then overwritten with size - 4, so the size must be
// at least 4.
protocol::VideoFrame video_frame(std::size_t size, std::uint64_t sequence = 1) {
  protocol::VideoFrame frame;
  frame.session_id = {0, 7};
  frame.sequence = sequence;
  frame.presentation_time_us = 1000 * sequence;
  frame.key_frame = sequence == 1;
  frame.data.resize(size);
  for (std::size_t i = 0; i < size; ++i)
    frame.data[i] = static_cast<std::uint8_t>(i * 31 + sequence);
  // One NAL unit behind its 4-byte big-endian length.
  const auto nal = static_cast<std::uint32_t>(size - 4);
  frame.data[0] = static_cast<std::uint8_t>(nal >> 24);
  frame.data[1] = static_cast<std::uint8_t>(nal >> 16);
  frame.data[2] = static_cast<std::uint8_t>(nal >> 8);
  frame.data[3] = static_cast<std::uint8_t>(nal);
  return frame;
}

// Reads up to `count` messages in arrival order and stops at the first failed receive. A result
// shorter than `count` therefore shows that a receive failed.
asio::awaitable<std::vector<protocol::Message>> receive_messages(transport::MessageChannel channel,
                                                                 std::size_t count) {
  std::vector<protocol::Message> messages;
  for (std::size_t i = 0; i < count; ++i) {
    auto received = co_await channel.receive();
    if (!received) break;
    messages.push_back(std::move(*received));
  }
  co_return messages;
}

// A timer wait that completes after `duration`. It serves as the other branch of an || race,
// bounding how long the raced operation may take.
asio::awaitable<void> sleep_for(asio::io_context& io, std::chrono::milliseconds duration) {
  asio::steady_timer timer(io, duration);
  co_await timer.async_wait(asio::use_awaitable);
}

using QuicHostTest = QuicTestBed;

TEST_F(QuicHostTest, WholeExchangeOnAllThreeChannelsInBothDirections) {
  run([&]() -> asio::awaitable<void> {
    auto host = bind_host();
    CO_REQUIRE(host.has_value());
    auto pair = co_await connect_ready(*host, client_options());
    CO_REQUIRE(pair.has_value());
    auto& server = pair->host;
    auto& client = pair->client;

    const protocol::Message hello = protocol::ConnectionHello{};
    auto sent = co_await client.channel(Channel::Control).send(hello);
    CO_REQUIRE(sent.has_value());
    auto received = co_await server.control().receive();
    CO_REQUIRE(received.has_value());
    EXPECT_EQ(*received, hello);

    const protocol::Message accepted = protocol::ConnectionAccepted{};
    sent = co_await server.control().send(accepted);
    CO_REQUIRE(sent.has_value());
    received = co_await client.channel(Channel::Control).receive();
    CO_REQUIRE(received.has_value());
    EXPECT_EQ(*received, accepted);

    // A frame several times the stream window crosses many window updates, so
    // it only goes through while the client reads.
    using namespace asio::experimental::awaitable_operators;
    // A 3 MiB frame is three times the 1 MiB stream window, so the send and the receive must run
    // together through && or the send stalls.
    const protocol::Message frame = video_frame(3 * 1024 * 1024);
    auto [video_sent, video_received] =
        co_await (server.video().send(frame) && client.channel(Channel::Video).receive());
    CO_REQUIRE(video_sent.has_value());
    CO_REQUIRE(video_received.has_value());
    EXPECT_TRUE(*video_received == frame);

    protocol::PointerInput pointer;
    pointer.session_id = {0, 7};
    pointer.sequence = 1;
    pointer.x = 10;
    pointer.y = 20;
    pointer.button = protocol::PointerButton::Primary;
    pointer.button_state = protocol::ButtonState::Pressed;
    sent = co_await client.channel(Channel::Input).send(protocol::Message{pointer});
    CO_REQUIRE(sent.has_value());
    received = co_await server.input().receive();
    CO_REQUIRE(received.has_value());
    EXPECT_EQ(*received, protocol::Message{pointer});

    // Kinds that go both ways.
    const protocol::Message end = protocol::EndSession{{0, 7}, protocol::SessionEndReason::Reason1};
    sent = co_await client.channel(Channel::Control).send(end);
    CO_REQUIRE(sent.has_value());
    received = co_await server.control().receive();
    CO_REQUIRE(received.has_value());
    EXPECT_EQ(*received, end);
    const protocol::Message ended = protocol::SessionEnded{{0, 7}};
    sent = co_await server.control().send(ended);
    CO_REQUIRE(sent.has_value());
    received = co_await client.channel(Channel::Control).receive();
    CO_REQUIRE(received.has_value());
    EXPECT_EQ(*received, ended);
  });
}

TEST_F(QuicHostTest, ConcurrentSendsOnOneChannelAreNeverInterleaved) {
  run([&]() -> asio::awaitable<void> {
    using namespace asio::experimental::awaitable_operators;
    auto host = bind_host();
    CO_REQUIRE(host.has_value());
    auto pair = co_await connect_ready(*host, client_options());
    CO_REQUIRE(pair.has_value());
    auto& video = pair->host.video();
    const protocol::Message first = video_frame(1536 * 1024, 1);
    const protocol::Message second = video_frame(1536 * 1024, 2);
    // Two 1.5 MiB sends start together on one channel, and each is larger than the stream window,
    // so each must wait part-way through. The receiver reading two whole frames equal to first and
    // second, in that order, shows that the channel finished one frame before starting the other.
    auto [a, b, received] = co_await (video.send(first) && video.send(second) &&
                                      receive_messages(pair->client.channel(Channel::Video), 2));
    EXPECT_TRUE(a.has_value());
    EXPECT_TRUE(b.has_value());
    CO_REQUIRE(received.size() == 2);
    EXPECT_TRUE(received[0] == first);
    EXPECT_TRUE(received[1] == second);
  });
}

TEST_F(QuicHostTest, PinnedClientIsAcceptedAndAnotherCertificateIsRefused) {
  run([&]() -> asio::awaitable<void> {
    auto host = bind_host();
    CO_REQUIRE(host.has_value());
    TestClientOptions stranger = client_options();
    stranger.certificate = security::testing::make_client_certificate();
    // connect returns both the host's accept result and the client. One call therefore shows that
    // the host refused the stranger and that the client did not get through.
    auto [refused, refused_client] = co_await connect(*host, stranger);
    CO_REQUIRE(!refused.has_value());
    EXPECT_EQ(refused.error(), (TransportFailure{TransportError::HandshakeFailed, 0}));
    EXPECT_FALSE(refused_client.has_value());

    // The host stays bound and the next accept serves the pinned client.
    auto pair = co_await connect_ready(*host, client_options());
    EXPECT_TRUE(pair.has_value());
  });
}

// Exchanges one message each way on Control: the connection is whole and usable.
asio::awaitable<bool> control_round_trip(transport::AuthenticatedConnection& host,
                                         TestClient& client) {
  const protocol::Message hello = protocol::ConnectionHello{};
  auto sent = co_await client.channel(Channel::Control).send(hello);
  auto received = co_await host.control().receive();
  const protocol::Message accepted = protocol::ConnectionAccepted{};
  auto answered = co_await host.control().send(accepted);
  auto answer = co_await client.channel(Channel::Control).receive();
  // The result is true only when both sends succeeded and each side received exactly the message
  // the other sent.
  co_return sent&& received&&* received == hello&& answered&& answer&&* answer == accepted;
}

// Attempts that fail are freed at once: neither stray packets nor a refused client keep the
// pinned client out, although nobody accepted while they arrived. The failures are still
// reported, after the attempt that completed.
TEST_F(QuicHostTest, FailedAttemptsAreFreedAndDoNotKeepThePinnedClientOut) {
  run([&]() -> asio::awaitable<void> {
    auto host = bind_host();
    CO_REQUIRE(host.has_value());
    // This is the host's actual bound address, used to aim the raw packets and the clients at it.
    const sockaddr_storage address = host->local_addr().value();
    // Stray packets, and then a stranger with the wrong certificate, all arrive while no accept is
    // pending. Failed attempts therefore accumulate before the pinned client connects.
    for (int i = 0; i < 6; ++i) CO_REQUIRE(send_stray_initial(address));
    TestClientOptions stranger = client_options();
    stranger.certificate = security::testing::make_client_certificate();
    auto refused = co_await TestClient::connect(io_, address, stranger, 5s);
    CO_REQUIRE(!refused.has_value());

    // The client completes its handshake without any accept in progress, so its attempt is
    // finished and waiting by the time accept is called.
    auto client = co_await TestClient::connect(io_, address, client_options(), 5s);
    CO_REQUIRE(client.has_value());
    // The first accept returns the completed attempt, even though the failed attempts arrived
    // earlier.
    auto accepted = co_await host->accept();
    CO_REQUIRE(accepted.has_value());
    auto ready = co_await client->read_ready_markers();
    CO_REQUIRE(ready.has_value());
    const bool whole = co_await control_round_trip(*accepted, *client);
    EXPECT_TRUE(whole);

    // The failures are reported by the next accept. Either HandshakeFailed or TimedOut is allowed,
    // depending on whether the reported attempt was refused or expired.
    auto reported = co_await host->accept();
    CO_REQUIRE(!reported.has_value());
    EXPECT_TRUE(reported.error().error == TransportError::HandshakeFailed ||
                reported.error().error == TransportError::TimedOut);
    // Reporting the old failures leaves the accepted client's connection open.
    EXPECT_FALSE(client->connection().is_closed());
  });
}

// A flood of genuine first packets from spoofed addresses, refilling the attempt places as they
// free, cannot keep the pinned client out: once the places run short, a new attempt must first
// prove its address with a Retry token (which a spoofed source never receives), and a proven
// attempt takes the place of an unproven one. The client gets in within its normal handshake
// time, long before any spoofed attempt expires.
TEST_F(QuicHostTest, SpoofedFloodOfGenuineFirstPacketsDoesNotKeepThePinnedClientOut) {
  // The flood state is shared with the detached sender coroutine through a shared_ptr, which the
  // coroutine keeps alive. Setting stopped ends the sending.
  struct Flood {
    std::vector<std::vector<std::uint8_t>> datagrams;
    bool stopped = false;
  };
  run([&]() -> asio::awaitable<void> {
    auto host = bind_host(transport::TransportTimings{});  // attempts live the product's 5 s
    CO_REQUIRE(host.has_value());
    const sockaddr_storage address = host->local_addr().value();
    // Made before the flood begins: each costs the client a key exchange.
    auto flood = std::make_shared<Flood>();
    // At one datagram every 25 ms, the 120 datagrams spread the flood over about 3 s.
    for (int i = 0; i < 120; ++i) {
      flood->datagrams.push_back(genuine_first_datagram(io_, client_options()));
      // Client first-packet datagrams are padded to at least 1200 bytes, so a shorter one would
      // not count as a genuine first packet.
      CO_REQUIRE(flood->datagrams.back().size() >= 1200);
    }
    asio::co_spawn(
        io_,
        [flood, address]() -> asio::awaitable<void> {
          // stopped is checked before every send, so setting it ends the flood within one 25 ms
          // pause.
          for (std::size_t i = 0; i < flood->datagrams.size() && !flood->stopped; ++i) {
            const std::string source = "10.77.0." + std::to_string(100 + i % 100);
            EXPECT_TRUE(send_spoofed(flood->datagrams[i], source.c_str(),
                                     static_cast<std::uint16_t>(40'000 + i), address));
            co_await pause(25ms);
          }
        },
        asio::detached);
    // The 300 ms pause lets about twelve spoofed datagrams go out before the pinned client starts.
    co_await pause(300ms);  // every place is taken by now

    // The client gets 3 s, less than the 5 s attempt lifetime, so it must get in through address
    // validation rather than by waiting for spoofed attempts to expire.
    auto client = co_await TestClient::connect(io_, address, client_options(), 3s);
    CO_REQUIRE(client.has_value());
    std::optional<transport::AuthenticatedConnection> accepted;
    // Attempts closed meanwhile are reported by accept; the client's comes among them.
    for (int i = 0; i < 20 && !accepted; ++i) {
      auto next = co_await host->accept();
      if (next) accepted.emplace(std::move(*next));
    }
    // The flood is stopped before the checks below, whether or not the client was accepted.
    flood->stopped = true;
    CO_REQUIRE(accepted.has_value());
    auto ready = co_await client->read_ready_markers();
    CO_REQUIRE(ready.has_value());
    const bool whole = co_await control_round_trip(*accepted, *client);
    EXPECT_TRUE(whole);
  });
}

// A client whose handshake is still running when the pinned client's completes does not hold
// up accept: completed attempts are handed out first.
TEST_F(QuicHostTest, CompletedAttemptIsHandedOutBeforeOneStillInProgress) {
  run([&]() -> asio::awaitable<void> {
    auto host = bind_host();
    CO_REQUIRE(host.has_value());
    const sockaddr_storage address = host->local_addr().value();
    // handshake_stall makes this client pause its handshake for 1.5 s, so that handshake is still
    // running when the pinned client's completes.
    TestClientOptions slow = client_options();
    slow.handshake_stall = 1500ms;
    // The slow client is detached and its result ignored; it only has to hold an attempt in
    // progress while accept is called.
    asio::co_spawn(
        io_,
        [this, address, slow]() -> asio::awaitable<void> {
          (void)co_await TestClient::connect(io_, address, slow);
        },
        asio::detached);

    auto client = co_await TestClient::connect(io_, address, client_options(), 5s);
    CO_REQUIRE(client.has_value());
    // This first accept must return the pinned client without waiting for the stalled attempt.
    auto accepted = co_await host->accept();
    CO_REQUIRE(accepted.has_value());
    auto ready = co_await client->read_ready_markers();
    CO_REQUIRE(ready.has_value());
    const bool whole = co_await control_round_trip(*accepted, *client);
    EXPECT_TRUE(whole);
  });
}

TEST_F(QuicHostTest, ClientWithoutTheApplicationProtocolIsRefused) {
  // Offering no application protocol at all, and each of two protocol names other than the one the
  // host expects, must all fail the handshake.
  const std::vector<std::optional<std::string>> offers = {std::nullopt, "h3", "tellwind/2"};
  for (const auto& offer : offers) {
    SCOPED_TRACE(offer.value_or("(none)"));
    run([&]() -> asio::awaitable<void> {
      auto host = bind_host();
      CO_REQUIRE(host.has_value());
      TestClientOptions options = client_options();
      options.application_protocol = offer;
      auto [accepted, client] = co_await connect(*host, options);
      CO_REQUIRE(!accepted.has_value());
      EXPECT_EQ(accepted.error().error, TransportError::HandshakeFailed);
      EXPECT_FALSE(client.has_value());
    });
    // io_ is restarted so the next offer's run can execute after this one ran out of work.
    io_.restart();
  }
}

// Uses the product's handshake limit of 5 s.
TEST_F(QuicHostTest, SlowHandshakeTimesOutAndTheNextAcceptWorks) {
  run([&]() -> asio::awaitable<void> {
    auto host = bind_host(transport::TransportTimings{});
    CO_REQUIRE(host.has_value());
    TestClientOptions slow = client_options(transport::TransportTimings{});
    // A 6 s stall exceeds the 5 s handshake limit, so the host gives up with TimedOut after at
    // least 5 s.
    slow.handshake_stall = 6s;
    const auto started = transport::Clock::now();
    auto [accepted, client] = co_await connect(*host, slow);
    CO_REQUIRE(!accepted.has_value());
    EXPECT_EQ(accepted.error().error, TransportError::TimedOut);
    EXPECT_FALSE(client.has_value());
    EXPECT_GE(transport::Clock::now() - started, 5s);

    // A normal client then connects to the same host, which shows that the expired attempt did not
    // block it.
    auto pair = co_await connect_ready(*host, client_options(transport::TransportTimings{}));
    EXPECT_TRUE(pair.has_value());
  });
}

// The settings table as the client sees it, with the product's values.
TEST_F(QuicHostTest, ClientSeesTheHostTransportSettings) {
  run([&]() -> asio::awaitable<void> {
    auto host = bind_host(transport::TransportTimings{});
    CO_REQUIRE(host.has_value());
    auto pair = co_await connect_ready(*host, client_options(transport::TransportTimings{}));
    CO_REQUIRE(pair.has_value());
    // These are the transport parameters the host sent, as the client's connection recorded them;
    // null means none are available.
    const ngtcp2_transport_params* params = pair->client.connection().peer_transport_params();
    CO_REQUIRE(params != nullptr);
    // ngtcp2 expresses durations in nanoseconds, so 15 * NGTCP2_SECONDS is 15 s.
    EXPECT_EQ(params->max_idle_timeout, 15 * NGTCP2_SECONDS);
    // The client may open no streams of either kind, because only the host opens streams; this is
    // why the client's own stream is refused further down.
    EXPECT_EQ(params->initial_max_streams_bidi, 0u);
    EXPECT_EQ(params->initial_max_streams_uni, 0u);
    // Each host-opened stream gets 1 MiB of credit and the whole connection gets 4 MiB; DATAGRAM
    // frames are turned off.
    EXPECT_EQ(params->initial_max_stream_data_bidi_local, 1'048'576u);
    EXPECT_EQ(params->initial_max_data, 4'194'304u);
    EXPECT_EQ(params->max_datagram_frame_size, 0u);
    // No larger than the host's receive slots, or larger datagrams would be dropped.
    EXPECT_LE(params->max_udp_payload_size, transport::kMaxReceivedDatagram);
  });
}

// The client's address changes mid-session (its socket is replaced, as a NAT rebinding
// replaces a port): the host answers on the new path and the session goes on.
TEST_F(QuicHostTest, SessionContinuesAfterTheClientAddressChanges) {
  run([&]() -> asio::awaitable<void> {
    auto host = bind_host();
    CO_REQUIRE(host.has_value());
    auto pair = co_await connect_ready(*host, client_options());
    CO_REQUIRE(pair.has_value());
    const bool before = co_await control_round_trip(pair->host, pair->client);
    EXPECT_TRUE(before);
    // rebind replaces the client's socket, so its later packets arrive at the host from a new
    // port.
    CO_REQUIRE(pair->client.rebind(io_));
    using namespace asio::experimental::awaitable_operators;
    // Bounded well below the idle timeout: a host still answering the old port never gets
    // through.
    const auto after =
        co_await (control_round_trip(pair->host, pair->client) || sleep_for(io_, 3s));
    // The || race yields a variant whose index 0 means the round trip finished before the 3 s
    // timer.
    CO_REQUIRE(after.index() == 0);
    EXPECT_TRUE(std::get<0>(after));
    EXPECT_FALSE(pair->client.connection().is_closed());
  });
}

// A callback ngtcp2 calls from C, or the certificate check GnuTLS calls, that throws fails the
// connection attempt instead of unwinding through C; the host stays usable.
TEST_F(QuicHostTest, FaultInsideACallbackFailsOnlyThatAttempt) {
  // There are two injection points: a hook that throws std::bad_alloc when ngtcp2 invokes a
  // callback, and a certificate-check hook that throws std::runtime_error.
  enum class Site { Ngtcp2, CertificateCheck };
  for (const Site site : {Site::Ngtcp2, Site::CertificateCheck}) {
    SCOPED_TRACE(site == Site::Ngtcp2 ? "ngtcp2 callback" : "certificate check");
    run([&]() -> asio::awaitable<void> {
      auto host = bind_host();
      CO_REQUIRE(host.has_value());
      if (site == Site::Ngtcp2) {
        transport::testing::set_fault_hook([](transport::testing::FaultSite where) {
          if (where == transport::testing::FaultSite::NgtcpCallback) throw std::bad_alloc();
        });
      } else {
        security::testing::set_verify_fault_hook([] { throw std::runtime_error("fault"); });
      }
      auto [refused, refused_client] = co_await connect(*host, client_options());
      // Both hooks are cleared straight after the attempt and before any CO_REQUIRE. An early
      // return from a failed check therefore cannot leave a hook set for the connection that
      // follows.
      transport::testing::set_fault_hook(nullptr);
      security::testing::set_verify_fault_hook(nullptr);
      CO_REQUIRE(!refused.has_value());
      EXPECT_FALSE(refused_client.has_value());

      auto pair = co_await connect_ready(*host, client_options());
      CO_REQUIRE(pair.has_value());
      const bool whole = co_await control_round_trip(pair->host, pair->client);
      EXPECT_TRUE(whole);
    });
    io_.restart();
  }
}

TEST_F(QuicHostTest, ClientsOwnStreamIsRefusedAndTheConnectionGoesOn) {
  run([&]() -> asio::awaitable<void> {
    auto host = bind_host();
    CO_REQUIRE(host.has_value());
    auto pair = co_await connect_ready(*host, client_options());
    CO_REQUIRE(pair.has_value());
    // open_own_stream fails at once with Refused, because the host allowed the client no streams
    // of its own.
    auto own = pair->client.open_own_stream();
    CO_REQUIRE(!own.has_value());
    EXPECT_EQ(own.error(), transport::IoStatus::Refused);
    auto sent = co_await pair->client.channel(Channel::Control)
                    .send(protocol::Message{protocol::HostInfoRequest{5}});
    EXPECT_TRUE(sent.has_value());
    auto received = co_await pair->host.control().receive();
    EXPECT_TRUE(received.has_value());
  });
}

TEST_F(QuicHostTest, ClientThatAllowsNoStreamsTimesOutTheChannelSetup) {
  run([&]() -> asio::awaitable<void> {
    auto host = bind_host();
    CO_REQUIRE(host.has_value());
    TestClientOptions options = client_options();
    // With host_streams set to 0, the client grants the host no streams, so the host cannot open
    // its channels and channel setup waits until it times out.
    options.host_streams = 0;
    auto [accepted, client] = co_await connect(*host, options);
    CO_REQUIRE(!accepted.has_value());
    EXPECT_EQ(accepted.error().error, TransportError::TimedOut);
    // The client is still returned here, so its close record can be read: the host closed with
    // code 1.
    CO_REQUIRE(client.has_value());
    auto record = co_await client->wait_closed(2s);
    CO_REQUIRE(record.has_value());
    EXPECT_EQ(record->application_code, 1u);
  });
}

TEST_F(QuicHostTest, CloseAndDropCloseWithCodeZero) {
  // Both ways of ending the host's connection are tried: an explicit close, and destroying the
  // connection object.
  for (const bool drop : {false, true}) {
    SCOPED_TRACE(drop ? "drop" : "close");
    run([&]() -> asio::awaitable<void> {
      auto host = bind_host();
      CO_REQUIRE(host.has_value());
      auto pair = co_await connect_ready(*host, client_options());
      CO_REQUIRE(pair.has_value());
      // The Control channel is held outside the connection object, so after the connection is
      // closed or destroyed a send on it shows ConnectionLost.
      auto control = pair->host.control();
      if (drop) {
        // The connection is moved into a local that is destroyed at the end of this block, which
        // ends the connection without calling close.
        auto gone = std::move(pair->host);
      } else {
        pair->host.close();
        const TransportFailure closed = co_await pair->host.closed();
        EXPECT_EQ(closed.error, TransportError::ConnectionLost);
      }
      auto after = co_await control.send(protocol::Message{protocol::ConnectionAccepted{}});
      CO_REQUIRE(!after.has_value());
      EXPECT_EQ(after.error().error, TransportError::ConnectionLost);
      auto record = co_await pair->client.wait_closed(2s);
      CO_REQUIRE(record.has_value());
      // Both paths close with application code 0, unlike the fault cases that close with code 1.
      EXPECT_EQ(record->application_code, 0u);
    });
    io_.restart();
  }
}

TEST_F(QuicHostTest, PeerCloseCompletesClosed) {
  run([&]() -> asio::awaitable<void> {
    auto host = bind_host();
    CO_REQUIRE(host.has_value());
    auto pair = co_await connect_ready(*host, client_options());
    CO_REQUIRE(pair.has_value());
    // The client closes with code 0. The host's closed() then completes with ConnectionLost, and a
    // later receive on any channel fails the same way.
    pair->client.close(0);
    const TransportFailure closed = co_await pair->host.closed();
    EXPECT_EQ(closed.error, TransportError::ConnectionLost);
    auto received = co_await pair->host.input().receive();
    CO_REQUIRE(!received.has_value());
    EXPECT_EQ(received.error().error, TransportError::ConnectionLost);
  });
}

TEST_F(QuicHostTest, RefusedBindAddressIsReportedBeforeAnySocket) {
  struct Case {
    const char* address;
    transport::BindAddressError detail;
  };
  const Case cases[] = {
      {"127.0.0.1", transport::BindAddressError::AddressNotAllowed},
      {"0.0.0.0", transport::BindAddressError::AddressNotAllowed},
      {"8.8.8.8", transport::BindAddressError::AddressNotAllowed},
      {"10.77.0.9", transport::BindAddressError::AddressNotLocal},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    // Called outside the runtime: the address check comes before the runtime
    // check and before the socket.
    auto host = transport::QuicHost::bind(io_, ipv4_address(c.address, 47820), tls_);
    ASSERT_FALSE(host.has_value());
    // The BindAddressError travels as the detail byte of an InvalidBindAddress failure.
    EXPECT_EQ(host.error(), (TransportFailure{TransportError::InvalidBindAddress,
                                              static_cast<std::uint8_t>(c.detail)}));
  }
}

TEST_F(QuicHostTest, BindNeedsARunningRuntimeAndAUsableConfiguration) {
  // No run is in progress here, so bind fails with EndpointSetupFailed even though the address is
  // acceptable.
  auto outside = transport::QuicHost::bind(io_, ipv4_address(kHostAddress, 0), tls_);
  ASSERT_FALSE(outside.has_value());
  EXPECT_EQ(outside.error().error, TransportError::EndpointSetupFailed);
  run([&]() -> asio::awaitable<void> {
    // A null TLS configuration is refused with the same error, even with the runtime running.
    auto no_config = transport::QuicHost::bind(io_, ipv4_address(kHostAddress, 0), nullptr);
    CO_REQUIRE(!no_config.has_value());
    EXPECT_EQ(no_config.error().error, TransportError::EndpointSetupFailed);
    // Port 0 lets the kernel choose a port. The checks below confirm that a nonzero port was
    // picked and that the bound address is the one requested.
    auto bound = transport::QuicHost::bind(io_, ipv4_address(kHostAddress, 0), tls_);
    CO_REQUIRE(bound.has_value());
    auto address = bound->local_addr();
    CO_REQUIRE(address.has_value());
    // The address was requested as IPv4, so the storage is read as sockaddr_in.
    const auto& in = reinterpret_cast<const sockaddr_in&>(*address);
    EXPECT_NE(in.sin_port, 0);
    const sockaddr_storage expected = ipv4_address(kHostAddress, 0);
    EXPECT_EQ(in.sin_addr.s_addr, reinterpret_cast<const sockaddr_in&>(expected).sin_addr.s_addr);
  });
}

}  // namespace
}  // namespace tw::test
