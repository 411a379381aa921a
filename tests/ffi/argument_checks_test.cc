/*
 * Checks the argument validator behind the exported C functions: ArgumentChecks collects buffer
 * and record checks in call order, and finish() returns the first argument fault found, or Overlap
 * only when every single argument passed, or nothing. It also checks how each function family maps
 * a shared fault to its own status, and that a FaultableMutex turns permanently unusable when an
 * exception unwinds while it is held.
 */
#include "core/ffi/argument_checks.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "core/ffi/status.h"
#include "core/support/faultable_mutex.h"

namespace tw::ffi {
namespace {

using support::FaultableMutex;

using Alignment = ArgumentChecks::Alignment;
// A region of n bytes starting at kTop - (n - 1) ends exactly at 2^64: kTop - 9 with 10 bytes
// still fits, while 11 bytes runs one past and is a Range fault.
constexpr std::uintptr_t kTop = std::numeric_limits<std::uintptr_t>::max();

// Builds a pointer from a plain address; the checks only compare addresses and never dereference
// them.
const void* at(std::uintptr_t address) { return reinterpret_cast<const void*>(address); }

TEST(ArgumentChecks, FaultsInParameterOrderThenOverlap) {
  struct Case {
    const char* why;
    ArgumentChecks checks;
    std::optional<ArgumentFault> expected;
  };
  // A null pointer passes only with length 0; records also need alignment; regions that merely
  // touch do not overlap, and an empty buffer is left out of the overlap check.
  const std::vector<Case> cases{
      {"empty buffer with null pointer", ArgumentChecks().buffer(nullptr, 0), std::nullopt},
      {"one-byte buffer with null pointer", ArgumentChecks().buffer(nullptr, 1),
       ArgumentFault::NullPointer},
      {"length with top bit set", ArgumentChecks().buffer(at(0x1000), std::size_t{1} << 63),
       ArgumentFault::Range},
      {"buffer ending exactly at 2^64", ArgumentChecks().buffer(at(kTop - 9), 10), std::nullopt},
      {"buffer ending 1 past 2^64", ArgumentChecks().buffer(at(kTop - 9), 11),
       ArgumentFault::Range},
      {"null record", ArgumentChecks().record(nullptr, 8, Alignment::Eight),
       ArgumentFault::NullPointer},
      {"4-aligned record", ArgumentChecks().record(at(0x1004), 8, Alignment::Eight),
       ArgumentFault::Misaligned},
      {"unaligned byte pointer needs no alignment",
       ArgumentChecks().record(at(0x1003), 1, Alignment::None), std::nullopt},
      {"40-byte record ending 1 past 2^64",
       ArgumentChecks().record(at(kTop - 38), 40, Alignment::None), ArgumentFault::Range},
      {"first fault wins",
       ArgumentChecks().buffer(nullptr, 1).record(at(0x1004), 8, Alignment::Eight),
       ArgumentFault::NullPointer},
      {"argument fault wins over overlap",
       ArgumentChecks().buffer(at(0x1000), 16).record(at(0x1004), 8, Alignment::Eight),
       ArgumentFault::Misaligned},
      {"buffer overlapping the length slot",
       ArgumentChecks().buffer(at(0x1000), 64).record(at(0x1008), 8, Alignment::Eight),
       ArgumentFault::Overlap},
      {"adjacent regions do not overlap",
       ArgumentChecks().buffer(at(0x1000), 8).record(at(0x1008), 8, Alignment::Eight),
       std::nullopt},
      {"empty buffer takes no part",
       ArgumentChecks().buffer(at(0x1008), 0).record(at(0x1008), 8, Alignment::Eight),
       std::nullopt},
      {"regions at the top of the space",
       ArgumentChecks().buffer(at(kTop - 15), 16).record(at(kTop - 7), 8, Alignment::None),
       ArgumentFault::Overlap},
  };
  // The case's why string names the failing row.
  for (const auto& c : cases) EXPECT_EQ(c.checks.finish(), c.expected) << c.why;
}

// The same fault maps to different statuses per family, and distinct faults may share one status,
// as core's Misaligned and Overlap both give 9.
TEST(FamilyStatuses, MapTheSharedFaults) {
  EXPECT_EQ(kLiveHostStatuses.of(ArgumentFault::NullPointer), 3u);
  EXPECT_EQ(kLiveHostStatuses.of(ArgumentFault::Misaligned), 3u);
  EXPECT_EQ(kCoreStatuses.of(ArgumentFault::NullPointer), 1u);
  EXPECT_EQ(kCoreStatuses.of(ArgumentFault::Misaligned), 9u);
  EXPECT_EQ(kCoreStatuses.of(ArgumentFault::Range), 2u);
  EXPECT_EQ(kCoreStatuses.of(ArgumentFault::Overlap), 9u);
  EXPECT_EQ(kPairingStatuses.of(ArgumentFault::Range), 1u);
}

// lock() returns a guard that tests true on success; once an exception has unwound past a held
// guard, every later lock() fails.
TEST(FaultableMutex, FaultWhileHeldMakesItUnusable) {
  FaultableMutex mutex;
  {
    auto guard = mutex.lock();
    ASSERT_TRUE(guard);
  }
  EXPECT_TRUE(mutex.lock());  // a normal unlock leaves it usable
  try {
    auto guard = mutex.lock();
    throw 1;
  } catch (int) {
  }
  EXPECT_FALSE(mutex.lock());
}

}  // namespace
}  // namespace tw::ffi
