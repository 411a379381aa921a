// Certificates made on the spot for tests: self-signed or issued, any validity, any key purposes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/protocol/message.h"
#include "core/security/spki_pin.h"
#include "core/security/unix_time.h"

namespace tw::security::testing {

inline constexpr char kServerAuth[] = "1.3.6.1.5.5.7.3.1";
inline constexpr char kClientAuth[] = "1.3.6.1.5.5.7.3.2";
inline constexpr char kCodeSigning[] = "1.3.6.1.5.5.7.3.3";
inline constexpr char kEmailProtection[] = "1.3.6.1.5.5.7.3.4";
inline constexpr char kTimeStamping[] = "1.3.6.1.5.5.7.3.8";
inline constexpr char kOcspSigning[] = "1.3.6.1.5.5.7.3.9";
inline constexpr char kAnyExtendedKeyUsage[] = "2.5.29.37.0";

enum class KeyKind { EcdsaP256, Ed25519 };

struct CertificateSpec {
  KeyKind key_kind = KeyKind::EcdsaP256;
  // Inclusive bounds, Unix seconds; by default the certificate is valid for a day either side.
  std::int64_t not_before = current_unix_seconds() - 86'400;
  std::int64_t not_after = current_unix_seconds() + 86'400;
  // Extended key usage OIDs, in order; nullopt leaves the extension out entirely.
  std::optional<std::vector<std::string>> key_purposes = std::vector<std::string>{kClientAuth};
  // A CA certificate (basicConstraints CA:TRUE, keyCertSign) that can issue others.
  bool certificate_authority = false;
  std::string common_name = "tellwind test";
};

struct TestCertificate {
  protocol::Bytes certificate_der;
  protocol::Bytes private_key_der;  // PKCS#8, unencrypted
  SpkiPin pin;
};

// Self-signed when `issuer` is null, else signed by the issuer's key with its subject as issuer.
// Give an issuer its own common_name: GnuTLS cuts a chain it sends at the first certificate whose
// issuer name equals its subject name.
// Throws std::runtime_error when GnuTLS refuses, so a broken fixture fails the test loudly.
[[nodiscard]] TestCertificate make_certificate(const CertificateSpec& wanted,
                                               const TestCertificate* issuer = nullptr);

// A current ECDSA P-256 certificate with clientAuth only, as a tablet presents.
[[nodiscard]] TestCertificate make_client_certificate();
// A current ECDSA P-256 certificate with serverAuth only, as the host presents.
[[nodiscard]] TestCertificate make_host_certificate();

}  // namespace tw::security::testing
