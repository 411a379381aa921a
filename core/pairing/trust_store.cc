/*
 * Keeps trusted devices in a map keyed by device id and applies the trust rules to it. put
 * validates and stores whole entries, and authorize compares a presented role, identity key and
 * TLS key hash with the stored entry. revoke marks an entry, and rotate_tls_spki replaces the hash
 * only after a signature over spki_rotation_message verifies with the stored identity key. Every
 * mutator returns before writing when it fails, and raises generation_ only when it succeeds.
 */
#include "core/pairing/trust_store.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "core/pairing/crypto.h"
#include "core/pairing/labels.h"
#include "core/pairing/pairing_records.h"

namespace tw::pairing {
namespace {

// The four-iterator std::equal also compares lengths, so keys of different sizes never match.
bool same_key(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

std::uint64_t process_hash_key() {
  // Built once per process on the first call, so every hash uses the same key and equal ids always
  // land in the same bucket.
  static const std::uint64_t key = [] {
    std::array<std::uint8_t, 8> bytes{};
    // Without the random source the map still works; only its bucket spread is predictable.
    (void)system_random(bytes);
    std::uint64_t k = 0;
    std::memcpy(&k, bytes.data(), sizeof k);
    return k;
  }();
  return key;
}

}  // namespace

std::size_t MemoryTrustStore::KeyedHash::operator()(const DeviceId& id) const {
  // Hashes the 8 key bytes and then the 32 id bytes as one 40-byte string.
  char salted[8 + 32];
  const std::uint64_t key = process_hash_key();
  std::memcpy(salted, &key, sizeof key);
  std::memcpy(salted + 8, id.bytes.data(), id.bytes.size());
  return std::hash<std::string_view>{}(std::string_view(salted, sizeof salted));
}

std::array<std::uint8_t, kRotationMessageSize> spki_rotation_message(
    const DeviceId& device_id, protocol::EndpointRole role,
    const std::array<std::uint8_t, 32>& new_tls_spki_sha256) {
  // Layout: the label from byte 0, a zero byte at 29, the device id at 30 to 61, the role at 62
  // and the new hash at 63 to 94, 95 bytes in all.
  std::array<std::uint8_t, kRotationMessageSize> message{};
  std::memcpy(message.data(), kSpkiRotationLabel.data(), kSpkiRotationLabel.size());
  message[29] = 0x00;
  std::memcpy(message.data() + 30, device_id.bytes.data(), 32);
  message[62] = static_cast<std::uint8_t>(role);
  std::memcpy(message.data() + 63, new_tls_spki_sha256.data(), 32);
  return message;
}

std::expected<void, TrustError> MemoryTrustStore::put(const TrustedDevice& entry) {
  if (entry.identity_public_key.empty() ||
      entry.identity_public_key.size() > kMaxIdentityKeyBytes ||
      is_all_zero(entry.tls_spki_sha256)) {
    return std::unexpected(TrustError::InvalidEntry);
  }
  // An existing entry may be replaced only under the same identity key; the replacement overwrites
  // every field, revoked included.
  const auto it = devices_.find(entry.device_id);
  if (it != devices_.end() &&
      !same_key(it->second.identity_public_key, entry.identity_public_key)) {
    return std::unexpected(TrustError::CredentialMismatch);
  }
  devices_.insert_or_assign(entry.device_id, entry);
  ++generation_;
  return {};
}

std::expected<void, TrustError> MemoryTrustStore::authorize(
    const DeviceId& device_id, protocol::EndpointRole role,
    std::span<const std::uint8_t> identity_public_key,
    const std::array<std::uint8_t, 32>& tls_spki_sha256) const {
  const auto it = devices_.find(device_id);
  if (it == devices_.end()) return std::unexpected(TrustError::UnknownDevice);
  const TrustedDevice& entry = it->second;
  // Revocation is reported before any credential check, so a revoked device gets DeviceRevoked
  // even when its credentials are wrong.
  if (entry.revoked) return std::unexpected(TrustError::DeviceRevoked);
  if (entry.role != role || !same_key(entry.identity_public_key, identity_public_key) ||
      entry.tls_spki_sha256 != tls_spki_sha256) {
    return std::unexpected(TrustError::CredentialMismatch);
  }
  return {};
}

std::expected<std::uint64_t, TrustError> MemoryTrustStore::revoke(const DeviceId& device_id) {
  const auto it = devices_.find(device_id);
  if (it == devices_.end()) return std::unexpected(TrustError::UnknownDevice);
  // Revoking a device that is already revoked still succeeds and raises the generation.
  it->second.revoked = true;
  return ++generation_;
}

std::expected<std::uint64_t, TrustError> MemoryTrustStore::rotate_tls_spki(
    const DeviceId& device_id, protocol::EndpointRole role,
    const std::array<std::uint8_t, 32>& new_tls_spki_sha256,
    std::span<const std::uint8_t> signature) {
  if (is_all_zero(new_tls_spki_sha256)) return std::unexpected(TrustError::InvalidEntry);
  const auto it = devices_.find(device_id);
  if (it == devices_.end()) return std::unexpected(TrustError::UnknownDevice);
  TrustedDevice& entry = it->second;
  if (entry.revoked) return std::unexpected(TrustError::DeviceRevoked);
  // Only a 32-byte identity key, the Ed25519 public key size, can sign a rotation, so an entry
  // that put accepted with another key length cannot rotate.
  if (entry.role != role || entry.identity_public_key.size() != 32) {
    return std::unexpected(TrustError::CredentialMismatch);
  }
  const auto message = spki_rotation_message(device_id, role, new_tls_spki_sha256);
  if (!verify_ed25519(entry.identity_public_key, message, signature)) {
    return std::unexpected(TrustError::BadSignature);
  }
  entry.tls_spki_sha256 = new_tls_spki_sha256;
  return ++generation_;
}

// Returns the entry by value, so the caller holds a copy and no reference into the map.
std::optional<TrustedDevice> MemoryTrustStore::find(const DeviceId& device_id) const {
  const auto it = devices_.find(device_id);
  if (it == devices_.end()) return std::nullopt;
  return it->second;
}

}  // namespace tw::pairing
