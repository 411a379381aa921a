/*
 * Keeps the viewer's identity in three PEM files in one directory and turns them into a
 * ViewerIdentity. readFiles collects whichever files exist, readKeys validates both keys and
 * derives the device id, and takeCertificate checks the certificate against the TLS key and copies
 * its DER, pin and expiry. load only reads; loadOrCreate first ensures the directory, generates
 * both keys when all three files are absent, and issues a new certificate when it is missing or
 * within the re-issue margin of its expiry. Nothing already on disk is overwritten except the
 * certificate file on re-issue.
 */
#include <gnutls/abstract.h>
#include <gnutls/gnutls.h>

#include <cstdlib>
#include <memory>

#include "client/identity/identity_crypto.h"
#include "client/identity/identity_files.h"
#include "client/identity/viewer_identity.h"
#include "core/pairing/device_id.h"
#include "core/security/unix_time.h"

namespace tw::client {
namespace {

constexpr char kIdentityKeyFile[] = "identity-key.pem";
constexpr char kTlsKeyFile[] = "tls-key.pem";
constexpr char kCertificateFile[] = "tls-certificate.pem";

using Failure = IdentityStoreFailure;

std::unexpected<Failure> fail(IdentityStoreError error, const std::filesystem::path& path,
                              std::string detail) {
  return std::unexpected(Failure{error, path, std::move(detail)});
}

// Each member is empty when its file is absent, so callers can tell a missing file from one that
// fails to parse.
struct StoredFiles {
  std::optional<std::string> identityKey;
  std::optional<std::string> tlsKey;
  std::optional<std::string> certificate;
};

}  // namespace

// Builds "<path> <phrase>", adding " (<detail>)" only when detail is non-empty, e.g.
// ".../tls-key.pem is damaged and was left unchanged (not an ECDSA key)"; an error value outside
// the listed cases keeps "cannot be used".
std::string IdentityStoreFailure::message() const {
  const char* what = "cannot be used";
  switch (error) {
    case IdentityStoreError::unavailable:
      what = "is not accessible";
      break;
    case IdentityStoreError::corrupt:
      what = "is damaged and was left unchanged";
      break;
    case IdentityStoreError::incomplete:
      what = "is missing while other identity files exist";
      break;
    case IdentityStoreError::generationFailed:
      what = "could not be created";
      break;
  }
  return path.string() + " " + what + (detail.empty() ? "" : " (" + detail + ")");
}

IdentityStore::IdentityStore(std::filesystem::path directory, UnixClock now)
    : directory_(std::move(directory)), now_(std::move(now)) {
  // An empty clock falls back to the current Unix seconds, so now_ is always callable in
  // loadOrCreate.
  if (!now_) now_ = [] { return security::current_unix_seconds(); };
}

std::filesystem::path IdentityStore::defaultDirectory() {
  const char* data = std::getenv("XDG_DATA_HOME");
  // XDG_DATA_HOME is used only when it is an absolute path; with HOME unset the fallback starts at
  // the root directory.
  if (data != nullptr && data[0] == '/') return std::filesystem::path(data) / "tellwind-viewer";
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home != nullptr ? home : "/") / ".local" / "share" /
         "tellwind-viewer";
}

namespace {

// All three files are read before any is parsed; the first one that exists but cannot be read ends
// the call with its unavailable failure.
std::expected<StoredFiles, Failure> readFiles(const std::filesystem::path& directory) {
  StoredFiles files;
  auto identityKey = files::readIfPresent(directory / kIdentityKeyFile);
  if (!identityKey) return std::unexpected(identityKey.error());
  auto tlsKey = files::readIfPresent(directory / kTlsKeyFile);
  if (!tlsKey) return std::unexpected(tlsKey.error());
  auto certificate = files::readIfPresent(directory / kCertificateFile);
  if (!certificate) return std::unexpected(certificate.error());
  return StoredFiles{std::move(*identityKey), std::move(*tlsKey), std::move(*certificate)};
}

// Both keys, or a failure that names the file at fault.
std::expected<ViewerIdentity, Failure> readKeys(const std::filesystem::path& directory,
                                                const StoredFiles& stored) {
  // The identity key is checked before the TLS key, so with both missing the failure names the
  // identity key file.
  if (!stored.identityKey) {
    return fail(IdentityStoreError::incomplete, directory / kIdentityKeyFile, "no identity key");
  }
  if (!stored.tlsKey) {
    return fail(IdentityStoreError::incomplete, directory / kTlsKeyFile, "no TLS key");
  }
  const auto identityKey = crypto::readKeyPem(*stored.identityKey);
  // A key that parses but has the wrong kind is also corrupt, with a detail naming the expected
  // kind instead of GnuTLS text.
  if (!identityKey || identityKey->kind != crypto::KeyKind::ed25519) {
    return fail(IdentityStoreError::corrupt, directory / kIdentityKeyFile,
                identityKey ? "not an Ed25519 key" : identityKey.error());
  }
  const auto tlsKey = crypto::readKeyPem(*stored.tlsKey);
  if (!tlsKey || tlsKey->kind != crypto::KeyKind::ecdsaP256) {
    return fail(IdentityStoreError::corrupt, directory / kTlsKeyFile,
                tlsKey ? "not an ECDSA key" : tlsKey.error());
  }
  ViewerIdentity identity;
  identity.identityKeyPkcs8 = identityKey->pkcs8Der;
  identity.identityPublicKey = identityKey->ed25519PublicKey;
  // The device id is derived, not stored: the raw public key is wrapped as an Ed25519
  // SubjectPublicKeyInfo and passed to device_id_from_spki.
  const protocol::Bytes spki = pairing::ed25519_spki(identity.identityPublicKey);
  const auto deviceId = pairing::device_id_from_spki(spki);
  if (!deviceId)
    return fail(IdentityStoreError::corrupt, directory / kIdentityKeyFile, "device id");
  identity.deviceId = deviceId->bytes;
  identity.tlsKeyPkcs8 = tlsKey->pkcs8Der;
  return identity;
}

std::expected<void, Failure> takeCertificate(const std::filesystem::path& directory,
                                             const std::string& pem, ViewerIdentity& identity) {
  // The identity changes only after the certificate passes every check, so on failure its
  // certificate fields keep their previous values.
  const auto certificate = crypto::readCertificatePem(pem, identity.tlsKeyPkcs8);
  if (!certificate) {
    return fail(IdentityStoreError::corrupt, directory / kCertificateFile, certificate.error());
  }
  identity.certificateDer = certificate->der;
  identity.tlsPin = certificate->pin;
  identity.certificateNotAfter = certificate->notAfter;
  return {};
}

}  // namespace

std::expected<ViewerIdentity, IdentityStoreFailure> IdentityStore::load() const {
  const auto stored = readFiles(directory_);
  if (!stored) return std::unexpected(stored.error());
  auto identity = readKeys(directory_, *stored);
  if (!identity) return identity;
  // Unlike loadOrCreate, a missing certificate here is an incomplete failure and never a reason to
  // issue one.
  if (!stored->certificate) {
    return fail(IdentityStoreError::incomplete, directory_ / kCertificateFile, "no certificate");
  }
  if (auto taken = takeCertificate(directory_, *stored->certificate, *identity); !taken) {
    return std::unexpected(taken.error());
  }
  return identity;
}

std::expected<ViewerIdentity, IdentityStoreFailure> IdentityStore::loadOrCreate() {
  // The directory is created and set to 0700 before anything is read or written.
  if (auto made = files::ensurePrivateDirectory(directory_); !made) {
    return std::unexpected(made.error());
  }
  auto stored = readFiles(directory_);
  if (!stored) return std::unexpected(stored.error());

  // A new identity only into an empty directory: a lost key with its certificate still there
  // means a damaged identity, which a fresh one would silently replace.
  if (!stored->identityKey && !stored->tlsKey && !stored->certificate) {
    // Keys are generated and written one at a time; if the second fails, the first file stays, and
    // a later call sees a partial set and reports it incomplete instead of generating again.
    for (auto [kind, name] : {std::pair{crypto::KeyKind::ed25519, kIdentityKeyFile},
                              std::pair{crypto::KeyKind::ecdsaP256, kTlsKeyFile}}) {
      auto pem = crypto::generateKeyPem(kind);
      if (!pem) return fail(IdentityStoreError::generationFailed, directory_ / name, pem.error());
      if (auto written = files::writePrivateFile(directory_ / name, *pem); !written) {
        return std::unexpected(written.error());
      }
      (kind == crypto::KeyKind::ed25519 ? stored->identityKey : stored->tlsKey) = std::move(*pem);
    }
  }
  // Freshly generated keys go through the same parsing as stored ones, so a new identity is
  // checked exactly like a loaded one.
  auto identity = readKeys(directory_, *stored);
  if (!identity) return identity;

  // One clock reading serves both the margin check and the new validity window, which runs from an
  // hour before now to one lifetime after it, e.g. now = 1,000,000 gives 996,400 to 32,536,000.
  const std::int64_t now = now_();
  if (stored->certificate) {
    if (auto taken = takeCertificate(directory_, *stored->certificate, *identity); !taken) {
      return std::unexpected(taken.error());
    }
    // With the 30-day margin an expiry 40 days ahead is returned as is, while 20 days ahead falls
    // through to re-issue; a stored certificate that fails its checks has already returned above
    // and is never replaced.
    if (identity->certificateNotAfter - now >= kReissueMarginSeconds) return identity;
  }
  // Missing or near its end: a new certificate on the same key, so its pin stays.
  auto pem = crypto::issueClientCertificatePem(identity->tlsKeyPkcs8, now - kBackdateSeconds,
                                               now + kCertificateLifetimeSeconds);
  if (!pem) {
    return fail(IdentityStoreError::generationFailed, directory_ / kCertificateFile, pem.error());
  }
  // The new certificate is checked against the TLS key before it is written, so one that would
  // fail to load is never stored.
  if (auto taken = takeCertificate(directory_, *pem, *identity); !taken) {
    return std::unexpected(taken.error());
  }
  // A write failure returns the failure, not the identity, and leaves any old certificate file as
  // it was.
  if (auto written = files::writePrivateFile(directory_ / kCertificateFile, *pem); !written) {
    return std::unexpected(written.error());
  }
  return identity;
}

// Imports the PKCS#8 DER into an abstract GnuTLS key and signs the whole message with pure
// Ed25519; a failure in init, import or signing yields an empty vector, which callers must read as
// failure.
Bytes signWithIdentityKey(const ViewerIdentity& identity, std::span<const std::uint8_t> message) {
  gnutls_privkey_t raw = nullptr;
  if (gnutls_privkey_init(&raw) < 0) return {};
  // The deleter releases the key on every return path after init.
  std::unique_ptr<std::remove_pointer_t<gnutls_privkey_t>, decltype(&gnutls_privkey_deinit)> key(
      raw, &gnutls_privkey_deinit);
  const gnutls_datum_t der{const_cast<unsigned char*>(identity.identityKeyPkcs8.data()),
                           static_cast<unsigned>(identity.identityKeyPkcs8.size())};
  if (gnutls_privkey_import_x509_raw(raw, &der, GNUTLS_X509_FMT_DER, nullptr, 0) < 0) return {};
  const gnutls_datum_t data{const_cast<unsigned char*>(message.data()),
                            static_cast<unsigned>(message.size())};
  gnutls_datum_t signature{};
  if (gnutls_privkey_sign_data2(raw, GNUTLS_SIGN_EDDSA_ED25519, 0, &data, &signature) < 0) {
    return {};
  }
  // The signature is copied out before the GnuTLS-allocated buffer is freed.
  Bytes out(signature.data, signature.data + signature.size);
  gnutls_free(signature.data);
  return out;
}

// Two digits per byte, high nibble first, e.g. {0xA5, 0x0F} gives "a50f"; a 32-byte input gives 64
// digits.
std::string hexOf(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (std::uint8_t byte : bytes) {
    text.push_back(kDigits[byte >> 4]);
    text.push_back(kDigits[byte & 0x0F]);
  }
  return text;
}

}  // namespace tw::client
