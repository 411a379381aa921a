// One contender of the identity race: waits for the go byte on standard input, runs the
// identity store's loadOrCreate on the named backend, and prints the key in hex (or
// "error <kind> <status>").
//
//   identity_race_helper file <directory>
//   identity_race_helper secret_service <lock directory>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "host/kit/stores/device_identity_store.h"
#include "host/platform/linux/file_trust_store_backend.h"
#include "host/platform/linux/secret_service_trust_store_backend.h"
#include "host/platform/linux/system_random_bytes_source.h"

int main(int argc, char** argv) {
  using namespace tw;
  if (argc != 3) return 2;
  std::shared_ptr<host::TrustStoreDataBackend> backend;
  if (std::strcmp(argv[1], "file") == 0) {
    auto file = platform::linux_::FileTrustStoreBackend::create(
        argv[2], "com.morvik.tellwind.host.device-identity", "primary");
    if (!file) return 2;
    backend = std::make_shared<platform::linux_::FileTrustStoreBackend>(std::move(*file));
  } else {
    backend = std::make_shared<platform::linux_::SecretServiceTrustStoreBackend>(
        "com.morvik.tellwind.test.race", "primary", argv[2]);
  }
  host::DeviceIdentityStore store(backend,
                                  std::make_shared<platform::linux_::SystemRandomBytesSource>());
  char go = 0;
  if (::read(0, &go, 1) != 1) return 2;
  const auto key = store.loadOrCreate();
  if (!key) {
    std::printf("error %d %d\n", static_cast<int>(key.error().kind), key.error().status);
    return 1;
  }
  for (const auto byte : *key) std::printf("%02x", byte);
  std::printf("\n");
  return 0;
}
