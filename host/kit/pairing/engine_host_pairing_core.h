// Pairing through the core library's pairing sessions, coordinated with the live host.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <span>

#include "host/kit/host_logging.h"
#include "host/kit/pairing/host_pairing_core.h"
#include "host/kit/pairing/pairing_exports.h"
#include "host/kit/stores/host_date.h"
#include "host/kit/stores/host_network_configuration.h"
#include "host/kit/stores/trusted_device_storing.h"

namespace tw::host {

// What the pairing adapter does to the live host. Each blocks until done; an empty one does
// nothing. They are called from the caller's thread or from the background pairing thread,
// resumeListener possibly twice for one session and concurrently with itself, so they must
// be safe for that.
struct LiveHostPairingHooks {
  std::function<void()> stopActiveSession;
  std::function<void()> suspendListener;
  std::function<void()> resumeListener;
};

struct EngineHostPairingCoreOptions {
  PairingExports exports = PairingExports::engine();
  // The current date for expiry times and pairing dates.
  std::function<HostDate()> now = [] { return HostDate::now(); };
};

// The 32-byte device id of the host: SHA-256 of the 44-byte SPKI of the Ed25519 public key
// that belongs to the 32-byte identity private key, computed by the core's exported rule.
[[nodiscard]] std::expected<std::array<std::uint8_t, 32>, HostPairingCoreError> hostDeviceID(
    std::span<const std::uint8_t> identityPrivateKey,
    const PairingExports& exports = PairingExports::engine());

// The pairing session binds the live listener's address and port, so the listener is
// suspended while a session exists and resumed when it ends in any way. One session at a
// time; it serves one pairing attempt on a background thread and stores the new tablet in
// the trusted device store. The lock guards the session handle only and is never held
// while an export blocks or a hook runs. Always owned by a shared_ptr (create), because the
// background thread holds it weakly; releasing the adapter while a session waits destroys
// that session.
class EngineHostPairingCore final : public HostPairingCore,
                                    public std::enable_shared_from_this<EngineHostPairingCore> {
 public:
  static constexpr std::uint32_t minimumTTLSeconds = 30;
  static constexpr std::uint32_t maximumTTLSeconds = 300;

  // unavailable when the pairing exports are older than version 2, the TTL lies outside 30
  // to 300 seconds or the device id cannot be derived.
  [[nodiscard]] static std::expected<std::shared_ptr<EngineHostPairingCore>, HostPairingCoreError>
  create(HostNetworkConfiguration configuration, std::span<const std::uint8_t> identityPrivateKey,
         std::shared_ptr<TrustedDeviceStoring> trustStore, std::uint32_t ttlSeconds,
         LiveHostPairingHooks hooks, std::shared_ptr<HostLogging> logger,
         EngineHostPairingCoreOptions options = {});

  EngineHostPairingCore(const EngineHostPairingCore&) = delete;
  EngineHostPairingCore& operator=(const EngineHostPairingCore&) = delete;
  ~EngineHostPairingCore() override;

  bool isAvailable() override;
  // Suspends the listener, creates the session and starts the background attempt. A call
  // while a session is active fails and ends that session.
  std::expected<PairingPresentation, HostPairingCoreError> beginPairing() override;
  // Destroys the session (the background attempt then ends) and resumes the listener.
  void cancelPairing() override;
  std::expected<std::vector<TrustedDevice>, PairingOperationError> trustedDevices() override;
  std::expected<void, PairingOperationError> renameDevice(std::string_view id,
                                                          std::string_view name) override;
  // A failing revocation changes nothing; otherwise the live session is stopped.
  std::expected<void, PairingOperationError> revokeDevice(std::string_view id) override;

  [[nodiscard]] const std::array<std::uint8_t, 32>& deviceID() const { return hostDeviceID_; }

  // Checks one trust record document of a finished pairing and upserts it as a tablet
  // named "iPad"; unavailable for a record that does not decode or breaks a rule.
  [[nodiscard]] std::expected<void, PairingOperationError> persistTrustRecord(
      std::span<const std::uint8_t> record, HostDate pairedAt);

 private:
  struct Private {};

 public:
  EngineHostPairingCore(Private, HostNetworkConfiguration configuration,
                        std::array<std::uint8_t, 32> hostDeviceID,
                        std::shared_ptr<TrustedDeviceStoring> trustStore, std::uint32_t ttlSeconds,
                        LiveHostPairingHooks hooks, std::shared_ptr<HostLogging> logger,
                        EngineHostPairingCoreOptions options);

 private:
  static void acceptAndPersist(std::weak_ptr<EngineHostPairingCore> weakSelf,
                               PairingExports exports, std::uint64_t handle);
  [[nodiscard]] std::expected<std::string, HostPairingCoreError> copyQR(std::uint64_t handle);
  // Clears the stored handle when it is this one, then destroys the session in any case.
  // Returns whether another session is active afterwards.
  bool destroy(std::uint64_t handle);
  void runHook(const std::function<void()>& hook) const;

  const HostNetworkConfiguration configuration_;
  const std::array<std::uint8_t, 32> hostDeviceID_;
  const std::shared_ptr<TrustedDeviceStoring> trustStore_;
  const std::uint32_t ttlSeconds_;
  const LiveHostPairingHooks hooks_;
  const std::shared_ptr<HostLogging> logger_;
  const EngineHostPairingCoreOptions options_;

  std::mutex lock_;
  std::uint64_t handle_ = 0;  // guarded by lock_
};

}  // namespace tw::host
