// One parsed DER X.509 certificate, together with the raw bytes of its SubjectPublicKeyInfo.
#pragma once

#include <cstdint>
#include <expected>
#include <span>

#include "core/security/gnutls_handles.h"
#include "core/security/tls_setup_error.h"

namespace tw::security {

class X509Certificate {
 public:
  // Exactly one DER certificate: anything before or after it, PEM text, or a structure GnuTLS
  // does not accept is `InvalidCertificate`. The bytes must outlive the returned object.
  [[nodiscard]] static std::expected<X509Certificate, TlsSetupError> parse(
      std::span<const std::uint8_t> der);

  // The SubjectPublicKeyInfo exactly as it is encoded inside the certificate, so that pins agree
  // with peers that hash the certificate's own bytes rather than a re-encoding.
  [[nodiscard]] std::span<const std::uint8_t> subject_public_key_info_der() const { return spki_; }
  [[nodiscard]] gnutls_x509_crt_t handle() const { return handle_.get(); }

 private:
  X509Certificate(X509CertificateHandle handle, std::span<const std::uint8_t> spki)
      : handle_(std::move(handle)), spki_(spki) {}

  X509CertificateHandle handle_;
  std::span<const std::uint8_t> spki_;
};

}  // namespace tw::security
