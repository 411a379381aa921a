// The trusted devices as one JSON document in one secret item.
#pragma once

#include <memory>
#include <mutex>

#include "host/kit/stores/trust_store_data_backend.h"
#include "host/kit/stores/trusted_device_storing.h"

namespace tw::host {

// Every operation holds the store's lock for its whole read-modify-write. A stored document
// that does not decode, holds more than 256 records, repeats an id or holds an invalid
// record makes every operation fail with corruptStore; it is never repaired or rewritten.
// Records are never deleted: revocation stamps a date. Two stores on one item are not
// coordinated with each other.
class TrustedDeviceStore final : public TrustedDeviceStoring {
 public:
  static constexpr std::size_t maximumRecords = 256;
  static constexpr std::size_t maximumDocumentBytes = 524'288;

  explicit TrustedDeviceStore(std::shared_ptr<TrustStoreDataBackend> backend);

  Result<std::optional<TrustedDeviceRecord>> load(std::string_view id) override;
  Result<void> upsert(const TrustedDeviceRecord& record) override;
  Result<std::vector<TrustedDeviceRecord>> list() override;
  Result<void> rename(std::string_view id, std::string_view name) override;
  Result<TrustedDeviceRecord> revoke(std::string_view id, HostDate date) override;

 private:
  Result<std::vector<TrustedDeviceRecord>> readList();
  Result<void> writeList(const std::vector<TrustedDeviceRecord>& records);

  std::shared_ptr<TrustStoreDataBackend> backend_;
  std::mutex lock_;
};

}  // namespace tw::host
