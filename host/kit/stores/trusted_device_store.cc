/*
 * Keeps all trusted devices in the backend's single item. Each public operation takes the lock,
 * reads and checks the whole list with readList, changes it in memory and writes the whole list
 * back with writeList. Any failure before the final replace leaves the stored document unchanged.
 * Backend statuses become keychainFailure with their number, except malformedItem, which counts as
 * a corrupt store.
 */
#include "host/kit/stores/trusted_device_store.h"

#include <algorithm>
#include <unordered_set>

#include "host/kit/stores/trusted_devices_document.h"

namespace tw::host {

TrustedDeviceStore::TrustedDeviceStore(std::shared_ptr<TrustStoreDataBackend> backend)
    : backend_(std::move(backend)) {}

auto TrustedDeviceStore::readList() -> Result<std::vector<TrustedDeviceRecord>> {
  auto blob = backend_->read();
  // malformedItem means the item exists but its value is damaged, so it is reported as
  // corruptStore, not as keychainFailure(-7).
  if (!blob && blob.error() == KeychainStatus::malformedItem) {
    return std::unexpected(TrustedDeviceStoreError::corruptStore());
  }
  if (!blob) {
    return std::unexpected(TrustedDeviceStoreError::keychainFailure(statusCode(blob.error())));
  }
  // An item that does not exist yet is an empty list, so the first upsert creates the item through
  // replace.
  if (!*blob) return std::vector<TrustedDeviceRecord>{};
  const auto& bytes = **blob;
  const auto corrupt = std::unexpected(TrustedDeviceStoreError::corruptStore());
  // The size is checked before parsing, so an oversized item is never decoded.
  if (bytes.size() > maximumDocumentBytes) return corrupt;
  auto records = decodeTrustedDevicesDocument(bytes);
  if (!records || records->size() > maximumRecords) return corrupt;
  std::unordered_set<std::string_view> ids;
  for (const auto& record : *records) {
    // The set holds views into records, which is not changed until the loop ends. A second record
    // with the same id makes the whole store corrupt; neither record wins.
    if (!ids.insert(record.id).second) return corrupt;
    if (!validateTrustedDeviceRecord(record)) return corrupt;
  }
  return std::move(*records);
}

auto TrustedDeviceStore::writeList(const std::vector<TrustedDeviceRecord>& records)
    -> Result<void> {
  if (records.size() > maximumRecords) {
    return std::unexpected(TrustedDeviceStoreError::capacityExceeded());
  }
  // Every record written has been validated, so a document that cannot be encoded would be
  // our own fault; refuse it rather than store something unreadable.
  const auto document = encodeTrustedDevicesDocument(records);
  if (!document) return std::unexpected(TrustedDeviceStoreError::invalidRecord());
  // This is the same byte limit readList applies, so a document written here is never refused
  // later for its size.
  if (document->size() > maximumDocumentBytes) {
    return std::unexpected(TrustedDeviceStoreError::capacityExceeded());
  }
  const auto* data = reinterpret_cast<const std::uint8_t*>(document->data());
  auto replaced = backend_->replace({data, document->size()});
  if (!replaced) {
    return std::unexpected(TrustedDeviceStoreError::keychainFailure(statusCode(replaced.error())));
  }
  return {};
}

auto TrustedDeviceStore::list() -> Result<std::vector<TrustedDeviceRecord>> {
  std::lock_guard guard(lock_);
  auto records = readList();
  if (!records) return records;
  // Sorted by pairedAt, then by id. Ids are unique in a valid store, so the order never depends on
  // the stored order. Example: two records paired at 10 with ids "b…" and "a…" come out "a…"
  // first.
  std::stable_sort(records->begin(), records->end(), [](const auto& a, const auto& b) {
    if (a.pairedAt.secondsSinceReferenceDate != b.pairedAt.secondsSinceReferenceDate) {
      return a.pairedAt.secondsSinceReferenceDate < b.pairedAt.secondsSinceReferenceDate;
    }
    return a.id < b.id;
  });
  return records;
}

auto TrustedDeviceStore::load(std::string_view id) -> Result<std::optional<TrustedDeviceRecord>> {
  std::lock_guard guard(lock_);
  auto records = readList();
  if (!records) return std::unexpected(records.error());
  for (auto& record : *records) {
    if (record.id == id) return std::move(record);
  }
  return std::nullopt;
}

auto TrustedDeviceStore::upsert(const TrustedDeviceRecord& record) -> Result<void> {
  // Validation runs before the lock and the read, so an invalid record costs no backend call.
  if (auto valid = validateTrustedDeviceRecord(record); !valid) return valid;
  std::lock_guard guard(lock_);
  auto records = readList();
  if (!records) return std::unexpected(records.error());
  const auto existing = std::find_if(records->begin(), records->end(),
                                     [&](const auto& stored) { return stored.id == record.id; });
  // A known id is replaced where it stands and keeps its position; the count does not grow, so no
  // capacity check is needed.
  if (existing != records->end()) {
    *existing = record;
  } else {
    // A new id is refused once 256 records exist, before anything is written.
    if (records->size() >= maximumRecords) {
      return std::unexpected(TrustedDeviceStoreError::capacityExceeded());
    }
    records->push_back(record);
  }
  return writeList(*records);
}

auto TrustedDeviceStore::rename(std::string_view id, std::string_view name) -> Result<void> {
  std::lock_guard guard(lock_);
  auto records = readList();
  if (!records) return std::unexpected(records.error());
  const auto found = std::find_if(records->begin(), records->end(),
                                  [&](const auto& stored) { return stored.id == id; });
  if (found == records->end()) return std::unexpected(TrustedDeviceStoreError::notFound());
  // The new name is checked after it is set on the local copy; on failure nothing is written and
  // the stored name stays.
  found->name = std::string(name);
  if (auto valid = validateTrustedDeviceRecord(*found); !valid) return valid;
  return writeList(*records);
}

auto TrustedDeviceStore::revoke(std::string_view id, HostDate date) -> Result<TrustedDeviceRecord> {
  std::lock_guard guard(lock_);
  auto records = readList();
  if (!records) return std::unexpected(records.error());
  const auto found = std::find_if(records->begin(), records->end(),
                                  [&](const auto& stored) { return stored.id == id; });
  if (found == records->end()) return std::unexpected(TrustedDeviceStoreError::notFound());
  // A record already revoked keeps its first date: revoked at 500 and revoked again at 900, it
  // stays at 500, and the unchanged list is still written back.
  if (!found->revokedAt) found->revokedAt = date;
  // A first revocation date earlier than pairedAt fails here as invalidRecord, with nothing
  // written.
  if (auto valid = validateTrustedDeviceRecord(*found); !valid) {
    return std::unexpected(valid.error());
  }
  // The copy is taken before writing, so the caller gets exactly the record that is stored.
  auto result = *found;
  if (auto written = writeList(*records); !written) return std::unexpected(written.error());
  return result;
}

}  // namespace tw::host
