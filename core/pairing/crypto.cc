/*
 * Provides pairing's primitives: SHA-256 and Ed25519 verification through GnuTLS, random bytes
 * from the kernel's getrandom, and a byte comparison whose running time does not depend on where
 * the inputs differ. The functions share no state, and each reports failure through its return
 * value instead of throwing.
 */
#include "core/pairing/crypto.h"

#include <gnutls/abstract.h>
#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>
#include <sys/random.h>

#include <cerrno>

#include "core/security/gnutls_handles.h"

namespace tw::pairing {

Sha256 sha256(std::span<const std::uint8_t> data) {
  Sha256 digest{};
  // SHA-256 over memory cannot fail once GnuTLS is loaded.
  (void)gnutls_hash_fast(GNUTLS_DIG_SHA256, data.data(), data.size(), digest.data());
  return digest;
}

// getrandom may return fewer bytes than asked, so the loop keeps going from `filled` until the
// span is full. A call cut short by a signal (EINTR) is retried, and any other error returns
// false. An empty span returns true without a call.
bool system_random(std::span<std::uint8_t> out) {
  std::size_t filled = 0;
  while (filled < out.size()) {
    const ssize_t n = getrandom(out.data() + filled, out.size() - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    filled += static_cast<std::size_t>(n);
  }
  return true;
}

bool constant_time_equal(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  // A length mismatch returns at once, so the time hides only where the contents differ, not the
  // lengths.
  if (a.size() != b.size()) return false;
  std::uint8_t diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= a[i] ^ b[i];
  return diff == 0;
}

bool verify_ed25519(std::span<const std::uint8_t> public_key, std::span<const std::uint8_t> message,
                    std::span<const std::uint8_t> signature) {
  // Wrong sizes are refused before any GnuTLS object is made. Ed25519 keys are 32 bytes and
  // signatures are 64.
  if (public_key.size() != 32 || signature.size() != 64) return false;
  gnutls_pubkey_t raw = nullptr;
  if (gnutls_pubkey_init(&raw) != 0) return false;
  const security::PublicKeyHandle key(raw);
  const gnutls_datum_t x{const_cast<unsigned char*>(public_key.data()),
                         static_cast<unsigned>(public_key.size())};
  // An Ed25519 key is a single encoded value, so no second coordinate is passed.
  if (gnutls_pubkey_import_ecc_raw(key.get(), GNUTLS_ECC_CURVE_ED25519, &x, nullptr) != 0) {
    return false;
  }
  const gnutls_datum_t data{const_cast<unsigned char*>(message.data()),
                            static_cast<unsigned>(message.size())};
  const gnutls_datum_t sig{const_cast<unsigned char*>(signature.data()),
                           static_cast<unsigned>(signature.size())};
  // GnuTLS gives a negative code for a bad signature and for any other failure, and both become
  // false.
  return gnutls_pubkey_verify_data2(key.get(), GNUTLS_SIGN_EDDSA_ED25519, 0, &data, &sig) >= 0;
}

}  // namespace tw::pairing
