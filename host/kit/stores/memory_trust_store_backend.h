// A backend that keeps its blob in memory: for tests and for a host without lasting state.
#pragma once

#include <mutex>
#include <optional>

#include "host/kit/stores/trust_store_data_backend.h"

namespace tw::host {

class MemoryTrustStoreBackend final : public TrustStoreDataBackend {
 public:
  MemoryTrustStoreBackend() = default;
  explicit MemoryTrustStoreBackend(SecretBlob initial) : blob_(std::move(initial)) {}

  std::expected<std::optional<SecretBlob>, KeychainStatus> read() override;
  std::expected<void, KeychainStatus> replace(std::span<const std::uint8_t> blob) override;
  std::expected<void, KeychainStatus> add(std::span<const std::uint8_t> blob) override;

  // Makes every later call fail with this status (nullopt: work again), so that tests can
  // show how the stores report a backend failure.
  void failWith(std::optional<KeychainStatus> status);
  // The stored blob as it is, for tests that check nothing was rewritten.
  [[nodiscard]] std::optional<SecretBlob> snapshot() const;
  [[nodiscard]] std::size_t writeCount() const;

 private:
  mutable std::mutex lock_;
  std::optional<SecretBlob> blob_;
  std::optional<KeychainStatus> failure_;
  std::size_t writes_ = 0;
};

}  // namespace tw::host
