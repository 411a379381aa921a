// A fresh TLS identity for the host: self-signed ECDSA P-256 certificate, key and pin.
#pragma once

#include <cstdint>
#include <expected>

#include "core/protocol/message.h"
#include "core/security/spki_pin.h"

namespace tw::security {

struct HostCredentials {
  protocol::Bytes certificate_der;
  protocol::Bytes private_key_der;  // PKCS#8, unencrypted
  SpkiPin pin;
  std::int64_t not_before_unix_seconds = 0;
  std::int64_t not_after_unix_seconds = 0;
};

enum class HostCredentialsError : std::uint8_t {
  KeyGenerationFailed = 0,
  CertificateIssuanceFailed = 1,
  TooLarge = 2,
  ValidityUnreadable = 3,
};

inline constexpr std::size_t kMaxHostCertificateBytes = 16'384;
inline constexpr std::size_t kMaxHostPrivateKeyBytes = 4'096;
inline constexpr char kHostCertificateDnsName[] = "tellwind-host.invalid";

// The certificate names exactly one DNS name (kHostCertificateDnsName), serverAuth as its only
// extended key usage, and is valid from 1975-01-01T00:00:00Z to 4096-01-01T00:00:00Z.
[[nodiscard]] std::expected<HostCredentials, HostCredentialsError> generate_host_credentials();

}  // namespace tw::security
