// Feeds arbitrary bytes to the trusted device store as its stored document. Whatever the
// store accepts must encode and decode back to the same records, and a document it refuses
// must stay exactly as it was.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>

#include "host/kit/stores/memory_trust_store_backend.h"
#include "host/kit/stores/trusted_device_store.h"
#include "host/kit/stores/trusted_devices_document.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tw::host;
  const std::span<const std::uint8_t> document(data, size);
  if (auto records = decodeTrustedDevicesDocument(document)) {
    bool allValid = true;
    for (const auto& record : *records) allValid = allValid && validateTrustedDeviceRecord(record);
    if (allValid) {
      const auto encoded = encodeTrustedDevicesDocument(*records);
      if (!encoded) std::abort();
      const auto* bytes = reinterpret_cast<const std::uint8_t*>(encoded->data());
      const auto again = decodeTrustedDevicesDocument({bytes, encoded->size()});
      if (!again || *again != *records) std::abort();
    }
  }

  auto backend = std::make_shared<MemoryTrustStoreBackend>(SecretBlob(data, data + size));
  TrustedDeviceStore store(backend);
  const auto listed = store.list();
  if (!listed) {
    if (listed.error() != TrustedDeviceStoreError::corruptStore()) std::abort();
    if (store.rename(std::string(64, 'a'), "x").error() !=
        TrustedDeviceStoreError::corruptStore()) {
      std::abort();
    }
    if (backend->snapshot() != SecretBlob(data, data + size)) std::abort();
  }
  return 0;
}
