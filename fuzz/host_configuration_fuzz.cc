// Feeds arbitrary bytes to the network configuration store as its stored document. A
// configuration it loads is valid and survives an encode and decode unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>

#include "host/kit/stores/host_configuration_document.h"
#include "host/kit/stores/host_configuration_store.h"
#include "host/kit/stores/memory_trust_store_backend.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tw::host;
  auto backend = std::make_shared<MemoryTrustStoreBackend>(SecretBlob(data, data + size));
  HostConfigurationStore store(backend);
  const auto loaded = store.load();
  if (loaded && *loaded) {
    if (!validateHostNetworkConfiguration(**loaded)) std::abort();
    const auto encoded = encodeHostConfigurationDocument(**loaded);
    if (!encoded) std::abort();
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(encoded->data());
    const auto again = decodeHostConfigurationDocument({bytes, encoded->size()});
    if (!again || *again != **loaded) std::abort();
  } else if (!loaded && loaded.error() != TrustedDeviceStoreError::invalidRecord()) {
    std::abort();
  }
  if (backend->writeCount() != 0) std::abort();
  return 0;
}
