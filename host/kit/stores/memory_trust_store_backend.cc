/*
 * Holds at most one blob behind a mutex. read, replace and add first check the status set by
 * failWith. Only a successful replace or add raises the write count, which tests read together
 * with snapshot to see what was stored.
 */
#include "host/kit/stores/memory_trust_store_backend.h"

namespace tw::host {

std::expected<std::optional<SecretBlob>, KeychainStatus> MemoryTrustStoreBackend::read() {
  std::lock_guard guard(lock_);
  if (failure_) return std::unexpected(*failure_);
  return blob_;
}

std::expected<void, KeychainStatus> MemoryTrustStoreBackend::replace(
    std::span<const std::uint8_t> blob) {
  std::lock_guard guard(lock_);
  if (failure_) return std::unexpected(*failure_);
  blob_.emplace(blob.begin(), blob.end());
  ++writes_;
  return {};
}

std::expected<void, KeychainStatus> MemoryTrustStoreBackend::add(
    std::span<const std::uint8_t> blob) {
  std::lock_guard guard(lock_);
  if (failure_) return std::unexpected(*failure_);
  // Any blob present, even an empty one, makes add refuse; the blob and the write count stay as
  // they were.
  if (blob_) return std::unexpected(KeychainStatus::duplicateItem);
  blob_.emplace(blob.begin(), blob.end());
  ++writes_;
  return {};
}

void MemoryTrustStoreBackend::failWith(std::optional<KeychainStatus> status) {
  std::lock_guard guard(lock_);
  failure_ = status;
}

std::optional<SecretBlob> MemoryTrustStoreBackend::snapshot() const {
  std::lock_guard guard(lock_);
  return blob_;
}

std::size_t MemoryTrustStoreBackend::writeCount() const {
  std::lock_guard guard(lock_);
  return writes_;
}

}  // namespace tw::host
