// A host and a tablet client inside a private network namespace, on one runtime.
#pragma once

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>
#include <functional>
#include <memory>

#include "core/security/tls_config.h"
#include "core/transport/quic_host.h"
#include "tests/security/test_certificates.h"
#include "tests/support/coroutine_test.h"
#include "tests/support/network_namespace.h"
#include "tests/support/test_client.h"

namespace tw::test {

using namespace std::chrono_literals;

// Short handshake limits for cases that are not about them; frames keep the
// product's 10 s so that large transfers pass on a loaded or sanitized build.
inline transport::TransportTimings quick_timings() {
  transport::TransportTimings timings;
  timings.handshake = 2s;
  timings.channel_setup = 2s;
  return timings;
}

class QuicTestBed : public ::testing::Test {
 protected:
  void SetUp() override {
    auto entered = enter_private_network();
    if (!entered) GTEST_SKIP() << entered.error();
    auto config = security::host_tls_config(host_certificate_.certificate_der,
                                            host_certificate_.private_key_der,
                                            host_certificate_.pin, client_certificate_.pin);
    ASSERT_TRUE(config.has_value());
    tls_ = *config;
  }

  // Runs `body` on the runtime until it finishes; fails the test after `limit`.
  void run(std::function<asio::awaitable<void>()> body, std::chrono::seconds limit = 60s) {
    run_coroutine(io_, std::move(body), limit);
  }

  std::expected<transport::QuicHost, transport::TransportFailure> bind_host(
      const transport::TransportTimings& timings = quick_timings()) {
    return transport::QuicHost::bind(io_, ipv4_address(kHostAddress, 0), tls_, timings);
  }

  TestClientOptions client_options(const transport::TransportTimings& timings = quick_timings()) {
    TestClientOptions options;
    options.certificate = client_certificate_;
    options.host_pin = host_certificate_.pin;
    options.timings = timings;
    return options;
  }

  // Accept and connect at the same time.
  asio::awaitable<
      std::tuple<std::expected<transport::AuthenticatedConnection, transport::TransportFailure>,
                 std::expected<TestClient, ClientError>>>
  connect(transport::QuicHost& host, TestClientOptions options) {
    using namespace asio::experimental::awaitable_operators;
    const auto address = host.local_addr();
    co_return co_await (host.accept() &&
                        TestClient::connect(io_, address.value(), std::move(options)));
  }

  // A connected pair with the client's channels ready.
  struct Pair {
    transport::AuthenticatedConnection host;
    TestClient client;
  };
  asio::awaitable<std::optional<Pair>> connect_ready(transport::QuicHost& host,
                                                     TestClientOptions options) {
    auto [accepted, client] = co_await connect(host, std::move(options));
    EXPECT_TRUE(accepted.has_value());
    EXPECT_TRUE(client.has_value());
    if (!accepted || !client) co_return std::nullopt;
    auto ready = co_await client->read_ready_markers();
    EXPECT_TRUE(ready.has_value());
    if (!ready) co_return std::nullopt;
    co_return Pair{std::move(*accepted), std::move(*client)};
  }

  asio::io_context io_;
  security::testing::TestCertificate host_certificate_ = security::testing::make_host_certificate();
  security::testing::TestCertificate client_certificate_ =
      security::testing::make_client_certificate();
  std::shared_ptr<const security::HostTlsConfig> tls_;
};

}  // namespace tw::test
