/*
 * Wraps a freshly generated GnuTLS Ed25519 private key. The constructor creates it and copies the
 * raw 32-byte public point out once, sign returns a detached signature over any message, and the
 * destructor releases the key.
 */
#include "tests/pairing/ed25519_test_key.h"

#include <gnutls/gnutls.h>

#include <cstring>
#include <stdexcept>

namespace tw::pairing::test {

Ed25519TestKey::Ed25519TestKey() {
  if (gnutls_privkey_init(&key_) != 0 ||
      gnutls_privkey_generate(key_, GNUTLS_PK_EDDSA_ED25519, 256, 0) != 0) {
    throw std::runtime_error("cannot generate an Ed25519 key");
  }
  gnutls_pubkey_t pub = nullptr;
  gnutls_datum_t x{};
  // Derives a public key object from the private key only to read its raw point; any size other
  // than 32 counts as failure.
  if (gnutls_pubkey_init(&pub) != 0 || gnutls_pubkey_import_privkey(pub, key_, 0, 0) != 0 ||
      gnutls_pubkey_export_ecc_raw(pub, nullptr, &x, nullptr) != 0 || x.size != 32) {
    throw std::runtime_error("cannot export the Ed25519 public key");
  }
  std::memcpy(public_key_.data(), x.data, 32);
  gnutls_free(x.data);
  gnutls_pubkey_deinit(pub);
}

Ed25519TestKey::~Ed25519TestKey() { gnutls_privkey_deinit(key_); }

std::vector<std::uint8_t> Ed25519TestKey::sign(std::span<const std::uint8_t> message) const {
  const gnutls_datum_t data{const_cast<unsigned char*>(message.data()),
                            static_cast<unsigned>(message.size())};
  gnutls_datum_t signature{};
  if (gnutls_privkey_sign_data2(key_, GNUTLS_SIGN_EDDSA_ED25519, 0, &data, &signature) != 0) {
    throw std::runtime_error("cannot sign");
  }
  std::vector<std::uint8_t> out(signature.data, signature.data + signature.size);
  gnutls_free(signature.data);
  return out;
}

}  // namespace tw::pairing::test
