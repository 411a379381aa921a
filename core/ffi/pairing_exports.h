// The pairing family one level below its exported functions.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/pairing/pairing_quic_host.h"

namespace tw::ffi {

// tw_pairing_network_host_create with the exchange's step limits given; the exported
// function passes the product's limits. Statuses, handles and the registry are the
// exported function's, so a session made here is driven by the other exported functions.
[[nodiscard]] std::uint32_t network_host_create(
    const std::uint8_t* bind_address, std::size_t bind_address_len, std::uint32_t ttl_seconds,
    const std::uint8_t* host_device_id, const std::uint8_t* certificate_der,
    std::size_t certificate_len, const std::uint8_t* private_key_der, std::size_t private_key_len,
    std::uint64_t* out_handle, const pairing::PairingTimings& timings);

}  // namespace tw::ffi
