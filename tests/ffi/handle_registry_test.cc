/*
 * Tests HandleRegistry<int>, which gives shared entries 64-bit handles counted upward from 1, or
 * from first_handle, never reused, with 0 never valid. Insert fails with Full at max_entries and
 * InternalFailure once the counter is spent; remove marks an entry destroyed while holders of its
 * shared pointer keep the memory alive. with_entry runs a callback under the entry's own lock,
 * where a throw breaks only that entry, and RegistryPeer reaches the table lock to break the whole
 * registry.
 */
#include "core/ffi/handle_registry.h"

#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>

#include "core/ffi/contain.h"
#include "tests/ffi/registry_peer.h"

namespace tw::ffi {
namespace {

using Registry = HandleRegistry<int>;
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// Wraps a value in the shared entry type that insert takes.
std::shared_ptr<Registry::Entry> entry(int value = 0) {
  return std::make_shared<Registry::Entry>(value);
}

TEST(HandleRegistry, HandlesCountFromOneAndAreNeverReused) {
  Registry registry({});
  auto first = registry.insert(entry());
  auto second = registry.insert(entry());
  ASSERT_TRUE(first && second);
  EXPECT_EQ(*first, 1u);
  EXPECT_EQ(*second, 2u);
  ASSERT_TRUE(registry.remove(*first));
  // Handle 1 was freed, yet the next insert gets 3.
  EXPECT_EQ(registry.insert(entry()), 3u);
  EXPECT_EQ(registry.find(*first).error(), RegistryError::InvalidHandle);
  EXPECT_EQ(registry.remove(*first).error(), RegistryError::InvalidHandle);
  EXPECT_EQ(registry.find(0).error(), RegistryError::InvalidHandle);
}

TEST(HandleRegistry, LastHandleIsTwoBelowTwoToTheSixtyFour) {
  // Starting at kMax - 1, one handle is issued; the next would be kMax and is refused, so kMax
  // itself is never handed out.
  Registry registry({.first_handle = kMax - 1});
  EXPECT_EQ(registry.insert(entry()), kMax - 1);
  auto exhausted = registry.insert(entry());
  ASSERT_FALSE(exhausted);
  EXPECT_EQ(exhausted.error(), RegistryError::InternalFailure);

  // With refuse_zero_counter set, a counter at 0 is refused rather than issued as handle 0.
  Registry refusing_zero({.refuse_zero_counter = true, .first_handle = 0});
  EXPECT_EQ(refusing_zero.insert(entry()).error(), RegistryError::InternalFailure);
}

TEST(HandleRegistry, FullRegistryRefusesUntilOneIsRemoved) {
  Registry registry({.max_entries = 2});
  auto a = registry.insert(entry());
  ASSERT_TRUE(registry.insert(entry()));
  EXPECT_EQ(registry.insert(entry()).error(), RegistryError::Full);
  ASSERT_TRUE(registry.remove(*a));
  EXPECT_TRUE(registry.insert(entry()));
}

TEST(HandleRegistry, CallThatFoundTheEntryBeforeDestroySeesInvalidHandle) {
  Registry registry({});
  auto handle = *registry.insert(entry(5));
  // found holds the entry's shared pointer, as a caller suspended mid-call would.
  auto found = registry.find(handle);  // a concurrent call, suspended after the lookup
  ASSERT_TRUE(found);
  ASSERT_TRUE(registry.remove(handle));
  EXPECT_TRUE((*found)->destroyed.load());
  EXPECT_EQ((*found)->object, 5);  // memory lives while a caller still holds it
  EXPECT_EQ(registry.with_entry(handle, [](int&) { return 0; }).error(),
            RegistryError::InvalidHandle);
}

TEST(HandleRegistry, FaultUnderEntryLockAffectsOnlyThatEntry) {
  Registry registry({});
  auto broken = *registry.insert(entry());
  auto healthy = *registry.insert(entry());
  // Status 7 shows the throw escaped with_entry and contain turned it into its fallback status, so
  // neither a result nor 99 came back.
  const std::uint32_t status = contain(7, [&]() -> std::uint32_t {
    auto result = registry.with_entry(
        broken, [](int&) -> std::uint32_t { throw std::runtime_error("fault"); });
    return result ? *result : 99;
  });
  EXPECT_EQ(status, 7u);
  EXPECT_EQ(registry.with_entry(broken, [](int&) { return 0; }).error(),
            RegistryError::InternalFailure);
  EXPECT_EQ(registry.with_entry(healthy, [](int& v) { return v = 1; }), 1);
  // The broken entry can still be removed.
  EXPECT_TRUE(registry.remove(broken));
}

TEST(HandleRegistry, UnusableRegistryLockFailsEveryCall) {
  Registry registry({});
  auto handle = *registry.insert(entry());
  // With the table lock marked unusable, insert, find and remove all fail with InternalFailure,
  // even for a handle that exists.
  testing::RegistryPeer::lock(registry).mark_unusable();
  EXPECT_EQ(registry.insert(entry()).error(), RegistryError::InternalFailure);
  EXPECT_EQ(registry.find(handle).error(), RegistryError::InternalFailure);
  EXPECT_EQ(registry.remove(handle).error(), RegistryError::InternalFailure);
}

}  // namespace
}  // namespace tw::ffi
