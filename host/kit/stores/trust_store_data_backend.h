// Storage of one opaque secret blob: the item under which each store keeps its document.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tw::host {

// The statuses a backend fails with, carried by the stores' keychainFailure. They are
// negative so that they never collide with 0 (success) and are stable across releases:
// logs and support requests quote them.
//
//   -1 itemNotFound   no item under this service and account (never an error of read())
//   -2 duplicateItem  add() found an item already there
//   -3 timedOut       the backend did not answer within its watchdog (a locked keyring
//                     waiting for a password prompt, a hung daemon)
//   -4 unavailable    the backend is not there: no session bus, no Secret Service, no
//                     data directory
//   -5 ioFailure      reading or writing the item failed (file system, D-Bus error)
//   -6 insecureItem   the stored item is readable by others or not owned by this user
//   -7 malformedItem  the item exists but its value is not in the backend's encoding; the
//                     stores treat it as damaged content, not as a keychain failure
//   -8 randomFailure  the system's random source failed
enum class KeychainStatus : std::int32_t {
  itemNotFound = -1,
  duplicateItem = -2,
  timedOut = -3,
  unavailable = -4,
  ioFailure = -5,
  insecureItem = -6,
  malformedItem = -7,
  randomFailure = -8,
};

[[nodiscard]] constexpr std::int32_t statusCode(KeychainStatus status) {
  return static_cast<std::int32_t>(status);
}

using SecretBlob = std::vector<std::uint8_t>;

// A German sentence for a status of any backend, without naming the item.
[[nodiscard]] std::string describeKeychainStatus(KeychainStatus status);

// One item addressed by a service and an account. Implementations are safe to call from
// any thread; each call blocks until the backend answered or its watchdog fired.
class TrustStoreDataBackend {
 public:
  virtual ~TrustStoreDataBackend() = default;
  // nullopt when nothing is stored.
  [[nodiscard]] virtual std::expected<std::optional<SecretBlob>, KeychainStatus> read() = 0;
  // Creates the item or replaces its value.
  [[nodiscard]] virtual std::expected<void, KeychainStatus> replace(
      std::span<const std::uint8_t> blob) = 0;
  // Creates the item only when none exists, else fails with duplicateItem; atomic across
  // processes, so that two first starts cannot both create an identity.
  [[nodiscard]] virtual std::expected<void, KeychainStatus> add(
      std::span<const std::uint8_t> blob) = 0;
  // Why a call failed with `status`, as one German sentence for the log and the tray that
  // names the item (its file, its keyring entry) and what is wrong with it as it is now.
  [[nodiscard]] virtual std::string describeFailure(KeychainStatus status) {
    return describeKeychainStatus(status);
  }
};

}  // namespace tw::host
