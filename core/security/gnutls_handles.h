// Owning handles for the GnuTLS objects the core creates: every GnuTLS handle lives in one of
// these, never beside a hand-written deinit.
#pragma once

#include <gnutls/abstract.h>
#include <gnutls/gnutls.h>
#include <gnutls/x509-ext.h>
#include <gnutls/x509.h>

#include <memory>
#include <type_traits>

namespace tw::security {

// Deinit is the GnuTLS release function itself, a template argument, so each handle type gets a
// deleter that carries no per-object state.
template <auto Deinit>
struct GnutlsDeleter {
  // Templated on T so that one deleter fits whichever struct a GnuTLS handle typedef points to;
  // unique_ptr calls it only for a non-null pointer.
  template <class T>
  void operator()(T* handle) const {
    Deinit(handle);
  }
};

using X509CertificateHandle = std::unique_ptr<std::remove_pointer_t<gnutls_x509_crt_t>,
                                              GnutlsDeleter<gnutls_x509_crt_deinit>>;
using X509PrivateKeyHandle = std::unique_ptr<std::remove_pointer_t<gnutls_x509_privkey_t>,
                                             GnutlsDeleter<gnutls_x509_privkey_deinit>>;
using KeyPurposesHandle = std::unique_ptr<std::remove_pointer_t<gnutls_x509_key_purposes_t>,
                                          GnutlsDeleter<gnutls_x509_key_purpose_deinit>>;
using CertificateCredentialsHandle =
    std::unique_ptr<std::remove_pointer_t<gnutls_certificate_credentials_t>,
                    GnutlsDeleter<gnutls_certificate_free_credentials>>;
using PriorityHandle = std::unique_ptr<std::remove_pointer_t<gnutls_priority_t>,
                                       GnutlsDeleter<gnutls_priority_deinit>>;
using SessionHandle =
    std::unique_ptr<std::remove_pointer_t<gnutls_session_t>, GnutlsDeleter<gnutls_deinit>>;
using PublicKeyHandle =
    std::unique_ptr<std::remove_pointer_t<gnutls_pubkey_t>, GnutlsDeleter<gnutls_pubkey_deinit>>;

// A datum whose buffer GnuTLS allocated (export2 and friends).
class GnutlsBuffer {
 public:
  GnutlsBuffer() = default;
  // Declaring the copy operations also removes the implicit moves, so a buffer stays where it was
  // made and exactly one object frees it.
  GnutlsBuffer(const GnutlsBuffer&) = delete;
  GnutlsBuffer& operator=(const GnutlsBuffer&) = delete;
  ~GnutlsBuffer() { gnutls_free(datum_.data); }

  // GnuTLS writes its allocation here. A second fill would overwrite the first pointer without
  // freeing it, so each buffer is given to one export call.
  gnutls_datum_t* out() { return &datum_; }
  [[nodiscard]] const unsigned char* data() const { return datum_.data; }
  [[nodiscard]] std::size_t size() const { return datum_.size; }

 private:
  // data() and size() report this empty datum until GnuTLS fills it.
  gnutls_datum_t datum_{nullptr, 0};
};

}  // namespace tw::security
