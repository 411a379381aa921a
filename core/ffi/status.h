// The status numbers of the three exported families and the faults they share.
#pragma once

#include <cstdint>

namespace tw::ffi {

// A fault found by the argument checks, before any handle or state is touched.
enum class ArgumentFault : std::uint8_t { NullPointer, Misaligned, Range, Overlap };

// The statuses a family gives to the faults every family shares. The same number
// means different things in different families.
struct FamilyStatuses {
  std::uint32_t null_pointer;
  std::uint32_t misaligned;
  std::uint32_t range;
  std::uint32_t overlap;
  std::uint32_t invalid_handle;
  std::uint32_t buffer_too_small;
  std::uint32_t internal_failure;

  [[nodiscard]] constexpr std::uint32_t of(ArgumentFault fault) const {
    switch (fault) {
      case ArgumentFault::NullPointer:
        return null_pointer;
      case ArgumentFault::Misaligned:
        return misaligned;
      case ArgumentFault::Range:
        return range;
      case ArgumentFault::Overlap:
        return overlap;
    }
    return internal_failure;
  }
};

enum class LiveHostStatus : std::uint32_t {
  Ok = 0,
  NoEvent = 1,
  BufferTooSmall = 2,
  InvalidArgument = 3,
  InvalidHandle = 4,
  WrongState = 5,
  Busy = 6,
  InternalFailure = 7,
};

enum class CoreStatus : std::uint32_t {
  Ok = 0,
  NullPointer = 1,
  InvalidLength = 2,
  InvalidUtf8 = 3,
  LimitExceeded = 4,
  InvalidHandle = 5,
  AlreadyRunning = 6,
  NotRunning = 7,
  InvalidState = 8,
  InvalidValue = 9,
  BufferTooSmall = 10,
  EnginePanic = 11,
  InternalFailure = 12,
};

enum class PairingStatus : std::uint32_t {
  Ok = 0,
  InvalidArgument = 1,
  Failed = 2,
  BufferTooSmall = 3,
  InternalFailure = 4,
};

inline constexpr FamilyStatuses kLiveHostStatuses{
    .null_pointer = 3,
    .misaligned = 3,
    .range = 3,
    .overlap = 3,
    .invalid_handle = 4,
    .buffer_too_small = 2,
    .internal_failure = 7,
};

inline constexpr FamilyStatuses kCoreStatuses{
    .null_pointer = 1,
    .misaligned = 9,
    .range = 2,
    .overlap = 9,
    .invalid_handle = 5,
    .buffer_too_small = 10,
    .internal_failure = 12,
};

// The pairing family makes no alignment test; the misalignment entry is unused.
inline constexpr FamilyStatuses kPairingStatuses{
    .null_pointer = 1,
    .misaligned = 1,
    .range = 1,
    .overlap = 1,
    .invalid_handle = 1,
    .buffer_too_small = 3,
    .internal_failure = 4,
};

[[nodiscard]] constexpr std::uint32_t to_u32(LiveHostStatus s) {
  return static_cast<std::uint32_t>(s);
}

}  // namespace tw::ffi
