// The lasting list of paired tablets, as the pairing adapter, the product model and the
// live host configuration see it.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/kit/stores/host_date.h"
#include "host/kit/stores/trusted_device_record.h"
#include "host/kit/stores/trusted_device_store_error.h"

namespace tw::host {

// Implementations are safe to call from any thread and block until done.
class TrustedDeviceStoring {
 public:
  template <class T>
  using Result = std::expected<T, TrustedDeviceStoreError>;

  virtual ~TrustedDeviceStoring() = default;
  [[nodiscard]] virtual Result<std::optional<TrustedDeviceRecord>> load(std::string_view id) = 0;
  [[nodiscard]] virtual Result<void> upsert(const TrustedDeviceRecord& record) = 0;
  // Sorted by pairedAt, then by id.
  [[nodiscard]] virtual Result<std::vector<TrustedDeviceRecord>> list() = 0;
  [[nodiscard]] virtual Result<void> rename(std::string_view id, std::string_view name) = 0;
  // Keeps an earlier revocation date; returns the record as stored afterwards.
  [[nodiscard]] virtual Result<TrustedDeviceRecord> revoke(std::string_view id, HostDate date) = 0;
};

}  // namespace tw::host
