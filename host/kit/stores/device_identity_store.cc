#include "host/kit/stores/device_identity_store.h"

#include <algorithm>

namespace tw::host {
namespace {

// A duplicate means another caller stored the identity between our read and our add, so
// the next read finds it. Only a backend that contradicts itself (duplicate, then absent)
// would go round again; stop after a few rounds instead of looping forever.
constexpr int kMaximumRounds = 4;

}  // namespace

DeviceIdentityStore::DeviceIdentityStore(std::shared_ptr<TrustStoreDataBackend> backend,
                                         std::shared_ptr<RandomBytesSource> random)
    : backend_(std::move(backend)), random_(std::move(random)) {}

std::expected<DeviceIdentityKey, DeviceIdentityStoreError> DeviceIdentityStore::loadOrCreate() {
  for (int round = 0; round < kMaximumRounds; ++round) {
    auto stored = backend_->read();
    // A value the backend cannot decode is a damaged identity, never a reason to mint one.
    if (!stored && stored.error() == KeychainStatus::malformedItem) {
      return std::unexpected(DeviceIdentityStoreError::invalidIdentity());
    }
    if (!stored) {
      return std::unexpected(DeviceIdentityStoreError::keychainFailure(statusCode(stored.error())));
    }
    if (*stored) {
      const auto& bytes = **stored;
      if (bytes.size() != DeviceIdentityKey{}.size()) {
        return std::unexpected(DeviceIdentityStoreError::invalidIdentity());
      }
      DeviceIdentityKey key{};
      std::copy(bytes.begin(), bytes.end(), key.begin());
      return key;
    }
    DeviceIdentityKey fresh{};
    if (auto drawn = random_->fill(fresh); !drawn) {
      return std::unexpected(DeviceIdentityStoreError::keychainFailure(statusCode(drawn.error())));
    }
    auto added = backend_->add(fresh);
    if (added) return fresh;
    if (added.error() != KeychainStatus::duplicateItem) {
      return std::unexpected(DeviceIdentityStoreError::keychainFailure(statusCode(added.error())));
    }
  }
  return std::unexpected(
      DeviceIdentityStoreError::keychainFailure(statusCode(KeychainStatus::duplicateItem)));
}

}  // namespace tw::host
