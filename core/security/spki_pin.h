// The pin that identifies a peer: SHA-256 of its certificate's SubjectPublicKeyInfo.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "core/security/tls_setup_error.h"

namespace tw::security {

// Always 32 bytes and never all zeros: every way of making one enforces both.
class SpkiPin {
 public:
  static constexpr std::size_t kSize = 32;
  using Digest = std::array<std::uint8_t, kSize>;

  // Exactly one DER certificate; `InvalidCertificate` otherwise (trailing bytes included).
  [[nodiscard]] static std::expected<SpkiPin, TlsSetupError> from_certificate_der(
      std::span<const std::uint8_t> der);
  // 64 hexadecimal digits of either case; `InvalidPin` otherwise or when all zeros.
  [[nodiscard]] static std::expected<SpkiPin, TlsSetupError> from_hex(std::string_view text);
  // A digest computed elsewhere (a stored trust record); `InvalidPin` unless 32 non-zero bytes.
  [[nodiscard]] static std::expected<SpkiPin, TlsSetupError> from_bytes(
      std::span<const std::uint8_t> bytes);
  // The pin of raw SubjectPublicKeyInfo bytes; `InvalidCertificate` if hashing fails.
  [[nodiscard]] static std::expected<SpkiPin, TlsSetupError> of_subject_public_key_info(
      std::span<const std::uint8_t> spki_der);

  [[nodiscard]] const Digest& bytes() const { return digest_; }
  // 64 lower-case hexadecimal digits.
  [[nodiscard]] std::string to_hex() const;

  friend auto operator<=>(const SpkiPin&, const SpkiPin&) = default;

 private:
  explicit SpkiPin(const Digest& digest) : digest_(digest) {}

  Digest digest_;
};

}  // namespace tw::security
