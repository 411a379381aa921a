/*
 * Tests the device identity store on top of trust store backends. It creates a 32-byte identity
 * from a random source once, returns the stored bytes afterwards, and refuses to repair a stored
 * item of the wrong length. Fake random sources and backends count draws, reads and writes, so the
 * tests can show when the store draws new bytes or writes. An item the backend cannot decode is
 * checked across all three stores that share a backend.
 */
#include "host/kit/stores/device_identity_store.h"

#include <gtest/gtest.h>

#include "host/kit/stores/host_configuration_store.h"
#include "host/kit/stores/memory_trust_store_backend.h"
#include "host/kit/stores/trusted_device_store.h"

namespace tw::host {
namespace {

// Every byte it fills is 0x40 plus the draw number, so bytes from different draws differ. It can
// be made to fail with randomFailure.
class CountingRandom final : public RandomBytesSource {
 public:
  std::expected<void, KeychainStatus> fill(std::span<std::uint8_t> out) override {
    ++draws;
    if (fail) return std::unexpected(KeychainStatus::randomFailure);
    for (auto& byte : out) byte = static_cast<std::uint8_t>(0x40 + draws);
    return {};
  }
  int draws = 0;
  bool fail = false;
};

// Another process creates the item between our read and our add.
class RacedBackend final : public TrustStoreDataBackend {
 public:
  // The first read finds nothing, and later reads find 32 bytes of 0x99, so a store that reads
  // again after a failed add gets the other process's item.
  std::expected<std::optional<SecretBlob>, KeychainStatus> read() override {
    ++reads;
    if (reads == 1) return std::nullopt;
    return SecretBlob(32, 0x99);
  }
  std::expected<void, KeychainStatus> replace(std::span<const std::uint8_t>) override {
    return std::unexpected(KeychainStatus::ioFailure);
  }
  // Add always reports a duplicate item, as when another process won the race.
  std::expected<void, KeychainStatus> add(std::span<const std::uint8_t>) override {
    return std::unexpected(KeychainStatus::duplicateItem);
  }
  int reads = 0;
};

// An item the backend cannot decode is damage, classified per store, never a keychain
// failure and never a reason to draw a new identity.
TEST(DamagedItemTest, EachStoreClassifiesAnUndecodableItemAsItsDamage) {
  auto backend = std::make_shared<MemoryTrustStoreBackend>();
  // Every backend read now fails with malformedItem.
  backend->failWith(KeychainStatus::malformedItem);
  auto random = std::make_shared<CountingRandom>();
  EXPECT_EQ(DeviceIdentityStore(backend, random).loadOrCreate().error(),
            DeviceIdentityStoreError::invalidIdentity());
  // A damaged item must never lead to drawing a new identity.
  EXPECT_EQ(random->draws, 0);
  EXPECT_EQ(TrustedDeviceStore(backend).list().error(), TrustedDeviceStoreError::corruptStore());
  // The configuration store treats an undecodable item as if no configuration were stored.
  EXPECT_EQ(HostConfigurationStore(backend).load().value(), std::nullopt);
}

TEST(DeviceIdentityStoreTest, CreatesOnceAndReturnsTheSameBytes) {
  auto backend = std::make_shared<MemoryTrustStoreBackend>();
  auto random = std::make_shared<CountingRandom>();
  DeviceIdentityStore store(backend, random);
  const auto first = store.loadOrCreate().value();
  const auto second = store.loadOrCreate().value();
  EXPECT_EQ(first, second);
  EXPECT_EQ(random->draws, 1);
  // The backend holds the raw 32 identity bytes and nothing else.
  EXPECT_EQ(backend->snapshot(), SecretBlob(first.begin(), first.end()));
  // A second store on the same item, as after a restart, reads the same bytes.
  EXPECT_EQ(DeviceIdentityStore(backend, std::make_shared<CountingRandom>()).loadOrCreate(), first);
}

TEST(DeviceIdentityStoreTest, WrongLengthIsInvalidAndNeverRepaired) {
  // Only 32 bytes count as an identity; shorter, longer and empty items are all refused.
  for (const std::size_t length : {0u, 31u, 33u, 64u}) {
    auto backend = std::make_shared<MemoryTrustStoreBackend>(SecretBlob(length, 7));
    DeviceIdentityStore store(backend, std::make_shared<CountingRandom>());
    EXPECT_EQ(store.loadOrCreate().error(), DeviceIdentityStoreError::invalidIdentity()) << length;
    EXPECT_EQ(backend->snapshot(), SecretBlob(length, 7));
    // A refused item is never overwritten.
    EXPECT_EQ(backend->writeCount(), 0u);
  }
}

TEST(DeviceIdentityStoreTest, DuplicateOnAddReturnsTheStoredBytes) {
  auto backend = std::make_shared<RacedBackend>();
  auto random = std::make_shared<CountingRandom>();
  const auto key = DeviceIdentityStore(backend, random).loadOrCreate().value();
  // The identity comes from the second read, not from the random bytes already drawn and lost in
  // the race.
  EXPECT_EQ(key, DeviceIdentityKey{[] {
              DeviceIdentityKey k{};
              k.fill(0x99);
              return k;
            }()});
  EXPECT_EQ(random->draws, 1);
  EXPECT_EQ(backend->reads, 2);
}

TEST(DeviceIdentityStoreTest, FailuresCarryTheirStatus) {
  auto backend = std::make_shared<MemoryTrustStoreBackend>();
  auto random = std::make_shared<CountingRandom>();
  random->fail = true;
  EXPECT_EQ(DeviceIdentityStore(backend, random).loadOrCreate().error(),
            DeviceIdentityStoreError::keychainFailure(-8));
  EXPECT_EQ(backend->writeCount(), 0u);

  random->fail = false;
  backend->failWith(KeychainStatus::timedOut);
  EXPECT_EQ(DeviceIdentityStore(backend, random).loadOrCreate().error(),
            DeviceIdentityStoreError::keychainFailure(-3));
}

}  // namespace
}  // namespace tw::host
