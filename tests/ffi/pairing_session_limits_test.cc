// Pairing sessions made one level below the exported create, with short exchange limits, and
// then driven through the exported functions, inside a private network namespace.
#include <gtest/gtest.h>

#include <array>
#include <asio/io_context.hpp>
#include <chrono>
#include <cstdint>
#include <future>
#include <string>

#include "core/ffi/pairing_exports.h"
#include "core/pairing/pairing_records.h"
#include "tellwind/tellwind.h"
#include "tests/pairing/pairing_client.h"
#include "tests/security/test_certificates.h"
#include "tests/support/coroutine_test.h"
#include "tests/support/network_namespace.h"

namespace tw::ffi {
namespace {

using namespace std::chrono_literals;
using pairing::test::PairingClient;
using pairing::test::PairingClientResult;
using pairing::test::PairingFault;
using Stage = PairingClientResult::Stage;

TEST(PairingSessionLimits, ShortStepLimitsReachTheSessionBehindTheHandle) {
  auto entered = tw::test::enter_private_network();
  if (!entered) GTEST_SKIP() << entered.error();

  // Every step after the claim at one second instead of the product's ten.
  pairing::PairingTimings timings;
  timings.challenge_send = timings.proof_read = timings.accept_send = 1s;
  timings.confirmation_read = timings.stream_end = 1s;
  const auto host = security::testing::make_host_certificate();
  const std::array<std::uint8_t, 32> device_id{7};
  const std::string address = std::string(tw::test::kHostAddress) + ":47821";

  struct Case {
    const char* name;
    PairingFault fault;
    std::uint32_t status;
    Stage reached;
  };
  const Case cases[] = {
      // A proof trickled one byte per 200 ms would take over ten seconds to arrive.
      {"proof trickled past its limit", PairingFault::TrickleProof, TW_PAIRING_FAILED,
       Stage::ChallengeReceived},
      {"a normal pairing fits the same limits", PairingFault::None, TW_PAIRING_OK,
       Stage::Completed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::uint64_t handle = 0;
    ASSERT_EQ(network_host_create(reinterpret_cast<const std::uint8_t*>(address.data()),
                                  address.size(), 60, device_id.data(), host.certificate_der.data(),
                                  host.certificate_der.size(), host.private_key_der.data(),
                                  host.private_key_der.size(), &handle, timings),
              TW_PAIRING_OK);
    std::array<std::uint8_t, 1'024> qr{};
    std::uint64_t qr_len = 0;
    ASSERT_EQ(tw_pairing_network_host_copy_qr(handle, qr.data(), qr.size(), &qr_len),
              TW_PAIRING_OK);
    const auto payload =
        pairing::decode_qr(std::string_view(reinterpret_cast<const char*>(qr.data()), qr_len));
    ASSERT_TRUE(payload.has_value());
    // A length output that would end past 2^64 is refused, not written.
    EXPECT_EQ(tw_pairing_network_host_copy_qr(handle, qr.data(), qr.size(),
                                              reinterpret_cast<std::uint64_t*>(UINTPTR_MAX - 3)),
              TW_PAIRING_INVALID_ARGUMENT);

    const auto started = std::chrono::steady_clock::now();
    auto accepted = std::async(std::launch::async, [handle] {
      std::string record(TW_PAIRING_MAX_TRUST_RECORD_LEN, '\0');
      std::uint64_t length = 0;
      const std::uint32_t status = tw_pairing_network_host_accept(
          handle, reinterpret_cast<std::uint8_t*>(record.data()), record.size(), &length);
      record.resize(status == TW_PAIRING_OK ? length : 0);
      return std::make_pair(status, record);
    });
    PairingClient client;
    PairingClientResult result;
    asio::io_context io(1);
    tw::test::run_coroutine(io, [&]() -> asio::awaitable<void> {
      result = co_await client.pair(io, *payload, {.fault = c.fault});
    });
    ASSERT_EQ(accepted.wait_for(30s), std::future_status::ready);
    const auto [status, record] = accepted.get();
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(result.stage, c.reached);
    if (c.status == TW_PAIRING_OK) {
      EXPECT_TRUE(record.starts_with("{\"device_id\":[")) << record;
    } else {
      // Dropped at the short proof limit, well before the product's ten seconds.
      EXPECT_LT(std::chrono::steady_clock::now() - started, 6s);
      ASSERT_TRUE(result.close.has_value());
      EXPECT_EQ(result.close->application_code, 1u);
    }
    EXPECT_EQ(tw_pairing_network_host_destroy(handle), TW_PAIRING_OK);
  }
}

}  // namespace
}  // namespace tw::ffi
