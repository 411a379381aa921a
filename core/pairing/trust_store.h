// The core's record of accepted devices, for one pairing session.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <unordered_map>

#include "core/pairing/device_id.h"
#include "core/security/trusted_device.h"

namespace tw::pairing {

using security::TrustedDevice;

enum class TrustError : std::uint8_t {
  InvalidEntry = 0,
  UnknownDevice = 1,
  DeviceRevoked = 2,
  CredentialMismatch = 3,
  BadSignature = 4,
};

inline constexpr std::size_t kRotationMessageSize = 95;

// The message a device signs with its identity key to move to a new TLS key.
[[nodiscard]] std::array<std::uint8_t, kRotationMessageSize> spki_rotation_message(
    const DeviceId& device_id, protocol::EndpointRole role,
    const std::array<std::uint8_t, 32>& new_tls_spki_sha256);

// Every operation leaves the store and its generation unchanged when it fails.
class TrustStore {
 public:
  virtual ~TrustStore() = default;

  // Inserts or wholly replaces the device's entry, unless it names another identity key.
  virtual std::expected<void, TrustError> put(const TrustedDevice& entry) = 0;
  virtual std::expected<void, TrustError> authorize(
      const DeviceId& device_id, protocol::EndpointRole role,
      std::span<const std::uint8_t> identity_public_key,
      const std::array<std::uint8_t, 32>& tls_spki_sha256) const = 0;
  // Returns the new generation.
  virtual std::expected<std::uint64_t, TrustError> revoke(const DeviceId& device_id) = 0;
  // Returns the new generation.
  virtual std::expected<std::uint64_t, TrustError> rotate_tls_spki(
      const DeviceId& device_id, protocol::EndpointRole role,
      const std::array<std::uint8_t, 32>& new_tls_spki_sha256,
      std::span<const std::uint8_t> signature) = 0;
  [[nodiscard]] virtual std::uint64_t generation() const = 0;
};

// Not synchronized: its owner keeps it behind a mutex.
class MemoryTrustStore final : public TrustStore {
 public:
  std::expected<void, TrustError> put(const TrustedDevice& entry) override;
  std::expected<void, TrustError> authorize(
      const DeviceId& device_id, protocol::EndpointRole role,
      std::span<const std::uint8_t> identity_public_key,
      const std::array<std::uint8_t, 32>& tls_spki_sha256) const override;
  std::expected<std::uint64_t, TrustError> revoke(const DeviceId& device_id) override;
  std::expected<std::uint64_t, TrustError> rotate_tls_spki(
      const DeviceId& device_id, protocol::EndpointRole role,
      const std::array<std::uint8_t, 32>& new_tls_spki_sha256,
      std::span<const std::uint8_t> signature) override;
  [[nodiscard]] std::uint64_t generation() const override { return generation_; }

  [[nodiscard]] std::optional<TrustedDevice> find(const DeviceId& device_id) const;

 private:
  // Device ids come from peers, so bucket placement is keyed with a per-process random value.
  struct KeyedHash {
    std::size_t operator()(const DeviceId& id) const;
  };

  std::unordered_map<DeviceId, TrustedDevice, KeyedHash> devices_;
  std::uint64_t generation_ = 0;
};

}  // namespace tw::pairing
