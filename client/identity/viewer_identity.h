// The viewer's own identity: an Ed25519 identity key that names the device for good, and a TLS
// client certificate (clientAuth only) on a long-lived key of its own, re-issued before it expires
// so that the pin a host stored at pairing keeps holding.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace tw::client {

using Bytes = std::vector<std::uint8_t>;
using Digest32 = std::array<std::uint8_t, 32>;

struct ViewerIdentity {
  Bytes identityKeyPkcs8;        // Ed25519 private key, DER PKCS#8, unencrypted
  Digest32 identityPublicKey{};  // its raw 32-byte public key
  Digest32 deviceId{};           // SHA-256 of the identity key's DER SubjectPublicKeyInfo
  Bytes certificateDer;          // self-issued TLS client certificate, clientAuth only
  Bytes tlsKeyPkcs8;             // the certificate's ECDSA P-256 key, DER PKCS#8, unencrypted
  Digest32 tlsPin{};             // SHA-256 of the certificate's SubjectPublicKeyInfo
  std::int64_t certificateNotAfter = 0;  // Unix seconds, inclusive
};

enum class IdentityStoreError {
  unavailable,       // the directory or a file cannot be created, read or written
  corrupt,           // a file is there but does not hold what it should
  incomplete,        // a key is missing while files made from it are there
  generationFailed,  // GnuTLS refused to make a key or certificate
};

struct IdentityStoreFailure {
  IdentityStoreError error = IdentityStoreError::unavailable;
  std::filesystem::path path;  // the file or directory concerned
  std::string detail;
  // One line for a person: what went wrong, with which file.
  [[nodiscard]] std::string message() const;
};

// Files in the directory (PEM): "identity-key.pem", "tls-key.pem", "tls-certificate.pem";
// files 0600, directory 0700. A file that is there but unreadable is never replaced: the caller
// gets the failure and the user decides.
class IdentityStore {
 public:
  using UnixClock = std::function<std::int64_t()>;  // wall-clock seconds, as certificates count

  static constexpr std::int64_t kCertificateLifetimeSeconds = 365 * 86'400;
  // A certificate with less than this left is re-issued on load.
  static constexpr std::int64_t kReissueMarginSeconds = 30 * 86'400;
  // Starts an hour back, so a host whose clock runs a little behind accepts it.
  static constexpr std::int64_t kBackdateSeconds = 3'600;

  explicit IdentityStore(std::filesystem::path directory, UnixClock now = {});

  // $XDG_DATA_HOME/tellwind-viewer, or ~/.local/share/tellwind-viewer without XDG_DATA_HOME.
  [[nodiscard]] static std::filesystem::path defaultDirectory();

  // Creates the identity when the directory holds none, re-issues the certificate from the kept
  // key when it is missing or near its end, and otherwise returns what is stored.
  [[nodiscard]] std::expected<ViewerIdentity, IdentityStoreFailure> loadOrCreate();
  // What is stored, changing nothing.
  [[nodiscard]] std::expected<ViewerIdentity, IdentityStoreFailure> load() const;

  [[nodiscard]] const std::filesystem::path& directory() const { return directory_; }

 private:
  std::filesystem::path directory_;
  UnixClock now_;
};

// Signs a message with the identity key (Ed25519, the whole message); empty on failure.
[[nodiscard]] Bytes signWithIdentityKey(const ViewerIdentity& identity,
                                        std::span<const std::uint8_t> message);

// 64 lowercase hexadecimal digits.
[[nodiscard]] std::string hexOf(std::span<const std::uint8_t> bytes);

}  // namespace tw::client
