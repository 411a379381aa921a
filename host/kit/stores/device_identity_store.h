// The identity key in one secret item, created once.
#pragma once

#include <memory>

#include "host/kit/stores/device_identity_storing.h"
#include "host/kit/stores/random_bytes_source.h"
#include "host/kit/stores/trust_store_data_backend.h"

namespace tw::host {

// No lock of its own: concurrent first calls, in this process or others, meet at the
// backend's add(), which lets exactly one of them create the item; the others read what
// it stored. A stored value that is not 32 bytes fails with invalidIdentity and is never
// replaced.
class DeviceIdentityStore final : public DeviceIdentityStoring {
 public:
  DeviceIdentityStore(std::shared_ptr<TrustStoreDataBackend> backend,
                      std::shared_ptr<RandomBytesSource> random);

  std::expected<DeviceIdentityKey, DeviceIdentityStoreError> loadOrCreate() override;

 private:
  std::shared_ptr<TrustStoreDataBackend> backend_;
  std::shared_ptr<RandomBytesSource> random_;
};

}  // namespace tw::host
