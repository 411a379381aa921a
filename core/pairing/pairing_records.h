// The QR payload a tablet scans and the claim it sends back, with their encodings.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "core/protocol/message.h"

namespace tw::pairing {

using Nonce = std::array<std::uint8_t, 16>;
using Digest32 = std::array<std::uint8_t, 32>;

inline constexpr std::uint16_t kPairingRecordVersion = 1;
inline constexpr std::size_t kMaxHostBytes = 253;
inline constexpr std::size_t kMaxIdentityKeyBytes = 16'384;
inline constexpr std::size_t kMaxQrTextBytes = 1'024;
inline constexpr std::string_view kQrTextPrefix = "tellwind://pair/";

struct PairingQrPayload {
  std::uint16_t version = kPairingRecordVersion;
  Nonce nonce{};
  Digest32 host_device_id{};
  std::string host;  // the bind address without port
  std::uint16_t port = 0;
  Digest32 host_tls_spki_sha256{};
  Digest32 secret{};

  // version 1; host 1 to 253 bytes, all below 0x80; port set; pin and secret not all zero.
  [[nodiscard]] bool validate() const;
  friend bool operator==(const PairingQrPayload&, const PairingQrPayload&) = default;
};

struct PairingClaim {
  std::uint16_t version = kPairingRecordVersion;
  Nonce nonce{};
  Digest32 secret{};
  Digest32 device_id{};
  protocol::Bytes identity_public_key;
  Digest32 tls_spki_sha256{};

  // version 1; identity key 1 to 16,384 bytes; pin and secret not all zero.
  [[nodiscard]] bool validate() const;
  friend bool operator==(const PairingClaim&, const PairingClaim&) = default;
};

enum class RecordError : std::uint8_t {
  Malformed = 0,  // does not decode, or bytes are left over
  Invalid = 1,    // decodes but breaks a rule of the record
};

// Encodings of valid records; an invalid record is refused.
[[nodiscard]] std::expected<protocol::Bytes, RecordError> encode(const PairingQrPayload& payload);
[[nodiscard]] std::expected<protocol::Bytes, RecordError> encode(const PairingClaim& claim);

// Decoding uses every byte, then validates.
[[nodiscard]] std::expected<PairingQrPayload, RecordError> decode_qr_payload(
    std::span<const std::uint8_t> bytes);
[[nodiscard]] std::expected<PairingClaim, RecordError> decode_claim(
    std::span<const std::uint8_t> bytes);

// "tellwind://pair/" and the URL-safe Base64 (no padding) of the encoded payload.
[[nodiscard]] std::expected<std::string, RecordError> encode_qr(const PairingQrPayload& payload);
// The reverse, as a tablet reads a scanned code.
[[nodiscard]] std::expected<PairingQrPayload, RecordError> decode_qr(std::string_view text);

}  // namespace tw::pairing
