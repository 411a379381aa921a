// The GnuTLS work behind the identity store: keys, the client certificate, PEM in and out.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "client/identity/viewer_identity.h"

namespace tw::client::crypto {

enum class KeyKind { ed25519, ecdsaP256 };

// A fresh private key as PKCS#8 PEM; an error text when GnuTLS refuses.
[[nodiscard]] std::expected<std::string, std::string> generateKeyPem(KeyKind kind);

struct KeyInfo {
  Bytes pkcs8Der;
  KeyKind kind = KeyKind::ecdsaP256;
  Digest32 ed25519PublicKey{};  // set for ed25519 keys
};
[[nodiscard]] std::expected<KeyInfo, std::string> readKeyPem(const std::string& pem);

// A self-signed certificate for the key: clientAuth only, digital signature, not a CA,
// valid from `notBefore` to `notAfter` (Unix seconds, inclusive). PEM.
[[nodiscard]] std::expected<std::string, std::string> issueClientCertificatePem(
    const Bytes& keyPkcs8Der, std::int64_t notBefore, std::int64_t notAfter);

struct CertificateInfo {
  Bytes der;
  Digest32 pin{};
  std::int64_t notAfter = 0;
};
// One PEM certificate, which must belong to the given key.
[[nodiscard]] std::expected<CertificateInfo, std::string> readCertificatePem(
    const std::string& pem, const Bytes& keyPkcs8Der);

}  // namespace tw::client::crypto
