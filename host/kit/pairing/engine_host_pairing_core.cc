/*
 * Runs one pairing session at a time through the exports interface and records the paired tablet
 * in the trust store. create checks the ABI version and TTL range, then derives the host device
 * id. beginPairing suspends the listener, creates a session whose handle is kept in handle_ (0
 * means none), copies the QR payload, and starts a detached thread that blocks in accept and then
 * persists the trust record. destroy, cancelPairing and the destructor all clear handle_ and end
 * the session; the thread resumes the listener afterwards unless another session is active.
 */
#include "host/kit/pairing/engine_host_pairing_core.h"

#include <nettle/eddsa.h>

#include <thread>
#include <utility>

#include "host/kit/pairing/core_trust_record.h"
#include "host/kit/utf8.h"

namespace tw::host {
namespace {

// ASN.1 prefix of an Ed25519 SubjectPublicKeyInfo (RFC 8410); the 32-byte key follows.
constexpr std::array<std::uint8_t, 12> kEd25519SPKIPrefix = {0x30, 0x2A, 0x30, 0x05, 0x06, 0x03,
                                                             0x2B, 0x65, 0x70, 0x03, 0x21, 0x00};
constexpr std::uint32_t kMinimumPairingABIVersion = 2;
constexpr std::size_t kMaximumQRLength = 4'096;
constexpr std::size_t kAcceptBufferLength = 4'096;
constexpr std::uint32_t kStatusOK = 0;
constexpr std::uint32_t kStatusBufferTooSmall = 3;

// Writes each byte as two lowercase digits, high nibble first; {0x0A, 0xFF} becomes "0aff".
std::string lowercaseHex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (const std::uint8_t byte : bytes) {
    text.push_back(kDigits[byte >> 4]);
    text.push_back(kDigits[byte & 0x0F]);
  }
  return text;
}

}  // namespace

// Derives the Ed25519 public key from the 32-byte seed and appends it after the 12-byte prefix,
// giving a 44-byte SPKI. exports then turns that SPKI into the 32-byte device id.
std::expected<std::array<std::uint8_t, 32>, HostPairingCoreError> hostDeviceID(
    std::span<const std::uint8_t> identityPrivateKey, const PairingExports& exports) {
  // Any 32 bytes are a valid Ed25519 seed; only the length can be wrong.
  if (identityPrivateKey.size() != 32) return std::unexpected(HostPairingCoreError::unavailable);
  std::array<std::uint8_t, kEd25519SPKIPrefix.size() + 32> spki{};
  std::copy(kEd25519SPKIPrefix.begin(), kEd25519SPKIPrefix.end(), spki.begin());
  ed25519_sha512_public_key(spki.data() + kEd25519SPKIPrefix.size(), identityPrivateKey.data());
  std::array<std::uint8_t, 32> deviceID{};
  if (exports.deviceIDFromSPKI(spki.data(), spki.size(), deviceID.data(), deviceID.size()) !=
      kStatusOK) {
    return std::unexpected(HostPairingCoreError::unavailable);
  }
  return deviceID;
}

std::expected<std::shared_ptr<EngineHostPairingCore>, HostPairingCoreError>
EngineHostPairingCore::create(HostNetworkConfiguration configuration,
                              std::span<const std::uint8_t> identityPrivateKey,
                              std::shared_ptr<TrustedDeviceStoring> trustStore,
                              std::uint32_t ttlSeconds, LiveHostPairingHooks hooks,
                              std::shared_ptr<HostLogging> logger,
                              EngineHostPairingCoreOptions options) {
  // The ABI version and TTL bounds are checked before the key is touched; any failure is reported
  // as unavailable.
  if (options.exports.abiVersion() < kMinimumPairingABIVersion || ttlSeconds < minimumTTLSeconds ||
      ttlSeconds > maximumTTLSeconds) {
    return std::unexpected(HostPairingCoreError::unavailable);
  }
  auto deviceID = hostDeviceID(identityPrivateKey, options.exports);
  if (!deviceID) return std::unexpected(deviceID.error());
  return std::make_shared<EngineHostPairingCore>(
      Private{}, std::move(configuration), *deviceID, std::move(trustStore), ttlSeconds,
      std::move(hooks), std::move(logger), std::move(options));
}

EngineHostPairingCore::EngineHostPairingCore(Private, HostNetworkConfiguration configuration,
                                             std::array<std::uint8_t, 32> hostDeviceID,
                                             std::shared_ptr<TrustedDeviceStoring> trustStore,
                                             std::uint32_t ttlSeconds, LiveHostPairingHooks hooks,
                                             std::shared_ptr<HostLogging> logger,
                                             EngineHostPairingCoreOptions options)
    : configuration_(std::move(configuration)),
      hostDeviceID_(hostDeviceID),
      trustStore_(std::move(trustStore)),
      ttlSeconds_(ttlSeconds),
      hooks_(std::move(hooks)),
      logger_(std::move(logger)),
      options_(std::move(options)) {}

EngineHostPairingCore::~EngineHostPairingCore() {
  // The background attempt holds the adapter only weakly; destroying the session makes its
  // accept return, and it then finds the adapter gone.
  std::uint64_t handle = 0;
  {
    std::lock_guard guard(lock_);
    handle = std::exchange(handle_, 0);
  }
  if (handle != 0) (void)options_.exports.destroy(handle);
}

bool EngineHostPairingCore::isAvailable() {
  return options_.exports.abiVersion() >= kMinimumPairingABIVersion;
}

void EngineHostPairingCore::runHook(const std::function<void()>& hook) const {
  if (hook) hook();
}

std::expected<PairingPresentation, HostPairingCoreError> EngineHostPairingCore::beginPairing() {
  // The listener is suspended first; every failure after this resumes it through fail.
  runHook(hooks_.suspendListener);

  // Ends whatever session is stored (also one that was active before this call) and gives
  // the listener back.
  auto fail = [this]() -> std::expected<PairingPresentation, HostPairingCoreError> {
    std::uint64_t stored = 0;
    {
      std::lock_guard guard(lock_);
      stored = handle_;
    }
    if (stored != 0) (void)destroy(stored);
    runHook(hooks_.resumeListener);
    return std::unexpected(HostPairingCoreError::unavailable);
  };

  std::uint64_t handle = 0;
  {
    std::lock_guard guard(lock_);
    // One session at a time: a second begin fails, and its failure path ends the first.
    if (handle_ == 0) {
      const std::string address = configuration_.socketAddress();
      std::uint64_t created = 0;
      const std::uint32_t status = options_.exports.create(
          reinterpret_cast<const std::uint8_t*>(address.data()), address.size(), ttlSeconds_,
          hostDeviceID_.data(), configuration_.certificateDER.data(),
          configuration_.certificateDER.size(), configuration_.privateKeyPKCS8.data(),
          configuration_.privateKeyPKCS8.size(), &created);
      // A zero handle counts as failure even when the status is OK.
      if (status == kStatusOK && created != 0) handle_ = handle = created;
    }
  }
  if (handle == 0) return fail();

  auto qrPayload = copyQR(handle);
  if (!qrPayload) return fail();

  {
    std::lock_guard guard(lock_);
    // The thread gets its own copy of exports and only a weak reference to this object, so it does
    // not keep the adapter alive.
    std::thread(&EngineHostPairingCore::acceptAndPersist, weak_from_this(), options_.exports,
                handle)
        .detach();
  }
  return PairingPresentation{
      .qrPayload = std::move(*qrPayload),
      .expiresAt =
          HostDate{options_.now().secondsSinceReferenceDate + static_cast<double>(ttlSeconds_)},
  };
}

// Uses two calls. The first, with no buffer, must report buffer-too-small with a length of 1 to
// 4,096. The second must write exactly that length and produce valid UTF-8.
std::expected<std::string, HostPairingCoreError> EngineHostPairingCore::copyQR(
    std::uint64_t handle) {
  std::uint64_t length = 0;
  if (options_.exports.copyQR(handle, nullptr, 0, &length) != kStatusBufferTooSmall || length < 1 ||
      length > kMaximumQRLength) {
    return std::unexpected(HostPairingCoreError::unavailable);
  }
  std::string text(static_cast<std::size_t>(length), '\0');
  std::uint64_t written = 0;
  if (options_.exports.copyQR(handle, reinterpret_cast<std::uint8_t*>(text.data()), text.size(),
                              &written) != kStatusOK ||
      written != length || !isValidUTF8(text)) {
    return std::unexpected(HostPairingCoreError::unavailable);
  }
  return text;
}

void EngineHostPairingCore::acceptAndPersist(std::weak_ptr<EngineHostPairingCore> weakSelf,
                                             PairingExports exports, std::uint64_t handle) {
  // Blocks this thread until a tablet has paired or failed, the grant expired or the session
  // was destroyed. The adapter is not held meanwhile, so releasing it is never delayed.
  std::vector<std::uint8_t> buffer(kAcceptBufferLength);
  std::uint64_t length = 0;
  const std::uint32_t status = exports.accept(handle, buffer.data(), buffer.size(), &length);

  const std::shared_ptr<EngineHostPairingCore> self = weakSelf.lock();
  if (!self) return;  // its destructor destroyed the session

  // A reported length outside 1 to 4,096 is treated like a failed accept and only logged.
  if (status == kStatusOK && length >= 1 && length <= kAcceptBufferLength) {
    const auto persisted = self->persistTrustRecord(
        std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(length)),
        self->options_.now());
    self->logger_->info(persisted ? "Pairing abgeschlossen"
                                  : "Pairing fehlgeschlagen: trust_persistence");
  } else {
    self->logger_->info("Pairing fehlgeschlagen: accept_status=" + std::to_string(status));
  }

  // The session is destroyed after success as well as after failure.
  const bool anotherSessionActive = self->destroy(handle);
  // A session begun after this one was cancelled owns the address now; resuming the
  // listener under it would only make the live host fail to bind until that session ends.
  if (!anotherSessionActive) self->runHook(self->hooks_.resumeListener);
}

// Clears handle_ only if it still holds this handle, then reports whether another session is
// stored. For example, ending handle 5 while handle_ is 7 leaves 7 in place and returns true. The
// exports destroy runs in either case.
bool EngineHostPairingCore::destroy(std::uint64_t handle) {
  bool anotherSessionActive = false;
  {
    std::lock_guard guard(lock_);
    if (handle_ == handle) handle_ = 0;
    anotherSessionActive = handle_ != 0;
  }
  (void)options_.exports.destroy(handle);
  return anotherSessionActive;
}

void EngineHostPairingCore::cancelPairing() {
  std::uint64_t handle = 0;
  {
    std::lock_guard guard(lock_);
    // The handle is taken and zeroed under the lock, so a racing destroy from the thread finds
    // handle_ no longer matching.
    handle = std::exchange(handle_, 0);
  }
  // The background attempt returns from its accept once the session is gone, logs the
  // failed attempt and resumes the listener once more.
  if (handle != 0) (void)options_.exports.destroy(handle);
  runHook(hooks_.resumeListener);
}

std::expected<void, PairingOperationError> EngineHostPairingCore::persistTrustRecord(
    std::span<const std::uint8_t> document, HostDate pairedAt) {
  const auto decoded = decodeCoreTrustRecord(document);
  if (!decoded) return std::unexpected(HostPairingCoreError::unavailable);
  const CoreTrustRecord& trust = *decoded;
  // The record is rejected unless its role is 1, it is not revoked, and each of the three byte
  // lists is exactly 32 bytes.
  if (trust.role != 1 || trust.revoked || trust.device_id.size() != 32 ||
      trust.identity_public_key.size() != 32 || trust.tls_spki_sha256.size() != 32) {
    return std::unexpected(HostPairingCoreError::unavailable);
  }
  // A tablet paired again replaces its old record: the name returns to "iPad", the date is
  // renewed and a revocation is lifted.
  TrustedDeviceRecord record{
      .id = lowercaseHex(trust.device_id),
      .identityPublicKey = trust.identity_public_key,
      .tlsSPKI = trust.tls_spki_sha256,
      .name = "iPad",
      .pairedAt = pairedAt,
      .lastSeen = std::nullopt,
      .revokedAt = std::nullopt,
  };
  auto stored = trustStore_->upsert(record);
  if (!stored) return std::unexpected(stored.error());
  return {};
}

std::expected<std::vector<TrustedDevice>, PairingOperationError>
EngineHostPairingCore::trustedDevices() {
  auto records = trustStore_->list();
  if (!records) return std::unexpected(records.error());
  std::vector<TrustedDevice> devices;
  devices.reserve(records->size());
  for (const TrustedDeviceRecord& record : *records) devices.push_back(trustedDevice(record));
  return devices;
}

std::expected<void, PairingOperationError> EngineHostPairingCore::renameDevice(
    std::string_view id, std::string_view name) {
  auto renamed = trustStore_->rename(id, name);
  if (!renamed) return std::unexpected(renamed.error());
  return {};
}

std::expected<void, PairingOperationError> EngineHostPairingCore::revokeDevice(
    std::string_view id) {
  auto revoked = trustStore_->revoke(id, options_.now());
  if (!revoked) return std::unexpected(revoked.error());
  // The active session is stopped only after the store accepted the revocation; a failed revoke
  // leaves it running.
  runHook(hooks_.stopActiveSession);
  return {};
}

}  // namespace tw::host
