/*
 * Keeps the host's network configuration as one JSON document in a backend item, guarded by lock_.
 * load and save take the lock and delegate to loadLocked and saveLocked. loadOrCreate discovers
 * addresses and reads through load(). When the stored configuration is absent, expired or bound to
 * an address no longer present, it picks an address, generates credentials, validates them and
 * saves under the lock. Documents that cannot be read as a configuration count as absent, so a
 * newly created one overwrites them.
 */
#include "host/kit/stores/host_configuration_store.h"

#include <algorithm>

#include "host/kit/stores/host_configuration_document.h"

namespace tw::host {

HostConfigurationStore::HostConfigurationStore(std::shared_ptr<TrustStoreDataBackend> backend)
    : backend_(std::move(backend)) {}

std::expected<std::optional<HostNetworkConfiguration>, TrustedDeviceStoreError>
HostConfigurationStore::loadLocked() {
  auto blob = backend_->read();
  // Damaged like a document that does not decode: ignored, and replaced by the next creation.
  if (!blob && blob.error() == KeychainStatus::malformedItem) return std::nullopt;
  if (!blob) {
    return std::unexpected(TrustedDeviceStoreError::keychainFailure(statusCode(blob.error())));
  }
  // The item does not exist yet, which is the normal case on first start.
  if (!*blob) return std::nullopt;
  // Too large or undecodable: ignored, and replaced by the next creation.
  if ((*blob)->size() > maximumDocumentBytes) return std::nullopt;
  auto configuration = decodeHostConfigurationDocument(**blob);
  if (!configuration) return std::nullopt;
  // A document that decodes but breaks a rule is reported as an error rather than nullopt, so
  // loadOrCreate fails instead of overwriting it.
  if (auto valid = validateHostNetworkConfiguration(*configuration); !valid) {
    return std::unexpected(valid.error());
  }
  return configuration;
}

std::expected<void, TrustedDeviceStoreError> HostConfigurationStore::saveLocked(
    const HostNetworkConfiguration& configuration) {
  const auto document = encodeHostConfigurationDocument(configuration);
  // An encoding failure, such as a non-finite date or a non-UTF-8 address, reports invalidRecord
  // and nothing is written.
  if (!document) return std::unexpected(TrustedDeviceStoreError::invalidRecord());
  const auto* data = reinterpret_cast<const std::uint8_t*>(document->data());
  auto replaced = backend_->replace({data, document->size()});
  if (!replaced) {
    return std::unexpected(TrustedDeviceStoreError::keychainFailure(statusCode(replaced.error())));
  }
  return {};
}

std::expected<std::optional<HostNetworkConfiguration>, TrustedDeviceStoreError>
HostConfigurationStore::load() {
  std::lock_guard guard(lock_);
  return loadLocked();
}

std::expected<void, TrustedDeviceStoreError> HostConfigurationStore::save(
    const HostNetworkConfiguration& configuration) {
  // Validation runs before the lock is taken, so an invalid configuration returns without touching
  // the lock or the backend.
  if (auto valid = validateHostNetworkConfiguration(configuration); !valid) return valid;
  std::lock_guard guard(lock_);
  return saveLocked(configuration);
}

std::expected<HostNetworkConfiguration, HostConfigurationFailure>
HostConfigurationStore::loadOrCreate(HostAddressDiscovering& discovery,
                                     HostCredentialGenerating& generator,
                                     const std::optional<std::string>& selectedAddress,
                                     HostDate now) {
  auto discovered = discovery.privateUnicastAddresses();
  if (!discovered) return std::unexpected(discovered.error());
  auto& addresses = *discovered;
  const auto isDiscovered = [&](const std::string& address) {
    return std::find(addresses.begin(), addresses.end(), address) != addresses.end();
  };

  // load() takes lock_ itself, and std::mutex is not recursive, so loadOrCreate must not hold the
  // lock at this point.
  auto stored = load();
  if (!stored) return std::unexpected(stored.error());
  // Expiry is strict: a configuration whose notAfter equals now is replaced.
  if (*stored && (*stored)->notAfter > now && isDiscovered((*stored)->bindAddress)) {
    return std::move(**stored);
  }

  std::string address;
  if (selectedAddress) {
    if (!isDiscovered(*selectedAddress)) {
      return std::unexpected(HostConfigurationStoreError::noPrivateAddress());
    }
    address = *selectedAddress;
  } else if (addresses.empty()) {
    return std::unexpected(HostConfigurationStoreError::noPrivateAddress());
  } else if (addresses.size() > 1) {
    // Sorted so the candidates come out in a fixed order whatever order discovery returned them
    // in.
    std::sort(addresses.begin(), addresses.end());
    return std::unexpected(HostConfigurationStoreError::ambiguousAddresses(std::move(addresses)));
  } else {
    address = addresses.front();
  }

  auto credentials = generator.generate();
  if (!credentials) return std::unexpected(credentials.error());
  // The new credentials must already be valid and not yet expired, notBefore <= now < notAfter;
  // otherwise the result is generationFailed.
  if (!(credentials->notBefore <= now && now < credentials->notAfter)) {
    return std::unexpected(HostConfigurationStoreError::generationFailed());
  }
  HostNetworkConfiguration configuration{
      .bindAddress = std::move(address),
      .port = kDefaultHostPort,
      .certificateDER = std::move(credentials->certificateDER),
      .privateKeyPKCS8 = std::move(credentials->privateKeyPKCS8),
      .notBefore = credentials->notBefore,
      .notAfter = credentials->notAfter,
  };
  if (auto valid = validateHostNetworkConfiguration(configuration); !valid) {
    return std::unexpected(valid.error());
  }
  // Only the save is locked; discovery, loading and generation above run without holding it.
  std::lock_guard guard(lock_);
  if (auto saved = saveLocked(configuration); !saved) return std::unexpected(saved.error());
  return configuration;
}

}  // namespace tw::host
