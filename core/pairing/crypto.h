// The few cryptographic primitives pairing needs, over GnuTLS and the kernel.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace tw::pairing {

using Sha256 = std::array<std::uint8_t, 32>;

[[nodiscard]] Sha256 sha256(std::span<const std::uint8_t> data);

// Fills `out` from the operating system's cryptographically secure generator.
[[nodiscard]] bool system_random(std::span<std::uint8_t> out);

// Every byte is compared; the time does not depend on where the inputs differ.
[[nodiscard]] bool constant_time_equal(std::span<const std::uint8_t> a,
                                       std::span<const std::uint8_t> b);

// Ed25519 (RFC 8032) verification with a raw 32-byte public key.
[[nodiscard]] bool verify_ed25519(std::span<const std::uint8_t> public_key,
                                  std::span<const std::uint8_t> message,
                                  std::span<const std::uint8_t> signature);

template <std::size_t N>
[[nodiscard]] bool is_all_zero(const std::array<std::uint8_t, N>& bytes) {
  std::uint8_t any = 0;
  for (std::uint8_t b : bytes) any |= b;
  return any == 0;
}

}  // namespace tw::pairing
