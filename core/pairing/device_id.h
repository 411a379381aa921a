// Device ids: the SHA-256 of the DER SubjectPublicKeyInfo of a device's identity key.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "core/protocol/message.h"
#include "core/security/trusted_device.h"

namespace tw::pairing {

using security::DeviceId;

enum class DeviceIdError : std::uint8_t { InvalidLength = 0 };

inline constexpr std::size_t kMaxSpkiBytes = 16'384;

// The DER SPKI of an Ed25519 key is this prefix followed by the 32-byte raw key.
inline constexpr std::array<std::uint8_t, 12> kEd25519SpkiPrefix = {
    0x30, 0x2A, 0x30, 0x05, 0x06, 0x03, 0x2B, 0x65, 0x70, 0x03, 0x21, 0x00};

// SHA-256 over the bytes exactly as passed (1 to 16,384 bytes); they are not parsed.
[[nodiscard]] std::expected<DeviceId, DeviceIdError> device_id_from_spki(
    std::span<const std::uint8_t> spki);

// The 44-byte SPKI of a raw 32-byte Ed25519 public key.
[[nodiscard]] protocol::Bytes ed25519_spki(std::span<const std::uint8_t, 32> raw_public_key);

// 64 lowercase hexadecimal digits.
[[nodiscard]] std::string to_hex(const DeviceId& id);

}  // namespace tw::pairing
