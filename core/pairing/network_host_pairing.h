// One pairing session: grant, QR text, in-memory trust store and pairing endpoint, created
// together from the host's credentials and bind address.
#pragma once

#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "core/pairing/pairing_quic_host.h"
#include "core/pairing/pairing_runtime.h"
#include "core/pairing/trust_record.h"

namespace tw::pairing {

class NetworkHostPairing {
 public:
  // Issues the grant for `host`/the address's port and binds the endpoint on `address`, on the
  // runtime's thread. Nothing stays bound when it fails.
  [[nodiscard]] static std::expected<std::shared_ptr<NetworkHostPairing>, PairingError> begin(
      std::shared_ptr<PairingRuntime> runtime, const sockaddr_storage& address,
      const security::DeviceId& host_device_id, std::string host,
      std::span<const std::uint8_t> certificate_der, std::span<const std::uint8_t> private_key_der,
      std::chrono::seconds ttl, const PairingTimings& timings = {});

  // Closes the endpoint on the runtime's thread.
  ~NetworkHostPairing();
  NetworkHostPairing(const NetworkHostPairing&) = delete;
  NetworkHostPairing& operator=(const NetworkHostPairing&) = delete;

  // Blocks the calling thread (never the runtime's) for one pairing attempt.
  [[nodiscard]] std::expected<TrustRecord, PairingError> accept();
  // Any thread.
  void cancel();

  [[nodiscard]] const std::string& qr_text() const { return qr_text_; }
  [[nodiscard]] const std::shared_ptr<SharedTrustStore>& trust_store() const {
    return trust_store_;
  }

 private:
  NetworkHostPairing(std::shared_ptr<PairingRuntime> runtime, std::string qr_text,
                     std::shared_ptr<SharedTrustStore> trust_store, PairingQuicHost host)
      : runtime_(std::move(runtime)),
        qr_text_(std::move(qr_text)),
        trust_store_(std::move(trust_store)),
        host_(std::move(host)) {}

  std::shared_ptr<PairingRuntime> runtime_;
  std::string qr_text_;
  std::shared_ptr<SharedTrustStore> trust_store_;
  std::optional<PairingQuicHost> host_;
};

}  // namespace tw::pairing
