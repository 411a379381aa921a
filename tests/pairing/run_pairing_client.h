// One whole pairing by the test tablet's pairing client, on a runtime of its own.
#pragma once

#include <asio/io_context.hpp>
#include <utility>

#include "core/pairing/pairing_records.h"
#include "tests/pairing/pairing_client.h"
#include "tests/support/coroutine_test.h"

namespace tw::pairing::test {

inline PairingClientResult run_pairing_client(PairingClient& client,
                                              const PairingQrPayload& payload,
                                              PairingClientOptions options = {}) {
  asio::io_context io(1);
  PairingClientResult result;
  tw::test::run_coroutine(io, [&]() -> asio::awaitable<void> {
    result = co_await client.pair(io, payload, std::move(options));
  });
  return result;
}

}  // namespace tw::pairing::test
