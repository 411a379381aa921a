// The statuses and limits of the three exported families, tied to the public header.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tellwind/tellwind.h"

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
  // invalid_handle, buffer_too_small and internal_failure have no ArgumentFault, so of() never
  // returns them, except internal_failure as its fallback.
  std::uint32_t invalid_handle;
  std::uint32_t buffer_too_small;
  std::uint32_t internal_failure;

  // Maps a shared argument fault to this family's number. For Range, kCoreStatuses gives
  // InvalidLength (2), while kLiveHostStatuses gives InvalidArgument (3).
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
    // Reached only when `fault` holds a value outside the four enumerators, such as one cast from
    // an integer. That value is reported as the family's internal failure.
    return internal_failure;
  }
};

// Numbering starts at Ok = 0. Each value is tied to the public header by the assertions below.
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

// This family has the finest statuses of the three, yet its table still folds misalignment and
// overlap into InvalidValue (9).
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

// Argument faults and unknown handles all map to InvalidArgument (1) here.
enum class PairingStatus : std::uint32_t {
  Ok = 0,
  InvalidArgument = 1,
  Failed = 2,
  BufferTooSmall = 3,
  InternalFailure = 4,
};

// These are constexpr, so they can fill the constexpr tables and appear in static_assert.
[[nodiscard]] constexpr std::uint32_t to_u32(LiveHostStatus s) {
  return static_cast<std::uint32_t>(s);
}
[[nodiscard]] constexpr std::uint32_t to_u32(CoreStatus s) { return static_cast<std::uint32_t>(s); }
[[nodiscard]] constexpr std::uint32_t to_u32(PairingStatus s) {
  return static_cast<std::uint32_t>(s);
}

// The live host family folds every argument fault into one status.
inline constexpr FamilyStatuses kLiveHostStatuses{
    .null_pointer = to_u32(LiveHostStatus::InvalidArgument),
    .misaligned = to_u32(LiveHostStatus::InvalidArgument),
    .range = to_u32(LiveHostStatus::InvalidArgument),
    .overlap = to_u32(LiveHostStatus::InvalidArgument),
    .invalid_handle = to_u32(LiveHostStatus::InvalidHandle),
    .buffer_too_small = to_u32(LiveHostStatus::BufferTooSmall),
    .internal_failure = to_u32(LiveHostStatus::InternalFailure),
};

// Null pointers and length errors get separate statuses here.
inline constexpr FamilyStatuses kCoreStatuses{
    .null_pointer = to_u32(CoreStatus::NullPointer),
    .misaligned = to_u32(CoreStatus::InvalidValue),
    .range = to_u32(CoreStatus::InvalidLength),
    .overlap = to_u32(CoreStatus::InvalidValue),
    .invalid_handle = to_u32(CoreStatus::InvalidHandle),
    .buffer_too_small = to_u32(CoreStatus::BufferTooSmall),
    .internal_failure = to_u32(CoreStatus::InternalFailure),
};

// The pairing family makes no alignment test, so its misalignment entry is never used;
// an unknown handle is an invalid argument there.
inline constexpr FamilyStatuses kPairingStatuses{
    .null_pointer = to_u32(PairingStatus::InvalidArgument),
    .misaligned = to_u32(PairingStatus::InvalidArgument),
    .range = to_u32(PairingStatus::InvalidArgument),
    .overlap = to_u32(PairingStatus::InvalidArgument),
    .invalid_handle = to_u32(PairingStatus::InvalidArgument),
    .buffer_too_small = to_u32(PairingStatus::BufferTooSmall),
    .internal_failure = to_u32(PairingStatus::InternalFailure),
};

// Version numbers and the bounds the pairing family puts on its inputs.
inline constexpr std::uint32_t kCoreRuntimeVersion = 1;
inline constexpr std::uint32_t kLiveHostAbiVersion = 1;
inline constexpr std::uint32_t kPairingAbiVersion = 4;
// This is the same value as tw::pairing::kMaxSpkiBytes, which device_id_from_spki enforces.
inline constexpr std::size_t kMaxSpkiBytes = 16'384;
inline constexpr std::size_t kMaxBindAddressBytes = 253;
// This bound must equal TW_PAIRING_MAX_CERTIFICATE_LEN, as asserted below.
inline constexpr std::size_t kMaxCredentialBytes = 16'384;
inline constexpr std::size_t kMaxLiveHosts = 64;

// Every number above that the public header also states must agree with it.
static_assert(to_u32(LiveHostStatus::Ok) == TW_LIVE_OK);
// Renumbering an enumerator, or changing a header constant, stops the build here instead of
// silently changing what callers receive.
static_assert(to_u32(LiveHostStatus::NoEvent) == TW_LIVE_NO_EVENT);
static_assert(to_u32(LiveHostStatus::BufferTooSmall) == TW_LIVE_BUFFER_TOO_SMALL);
static_assert(to_u32(LiveHostStatus::InvalidArgument) == TW_LIVE_INVALID_ARGUMENT);
static_assert(to_u32(LiveHostStatus::InvalidHandle) == TW_LIVE_INVALID_HANDLE);
static_assert(to_u32(LiveHostStatus::WrongState) == TW_LIVE_WRONG_STATE);
static_assert(to_u32(LiveHostStatus::Busy) == TW_LIVE_BUSY);
static_assert(to_u32(LiveHostStatus::InternalFailure) == TW_LIVE_INTERNAL_FAILURE);

// Each of the thirteen core statuses is checked.
static_assert(to_u32(CoreStatus::Ok) == TW_CORE_OK);
static_assert(to_u32(CoreStatus::NullPointer) == TW_CORE_NULL_POINTER);
static_assert(to_u32(CoreStatus::InvalidLength) == TW_CORE_INVALID_LENGTH);
static_assert(to_u32(CoreStatus::InvalidUtf8) == TW_CORE_INVALID_UTF8);
static_assert(to_u32(CoreStatus::LimitExceeded) == TW_CORE_LIMIT_EXCEEDED);
static_assert(to_u32(CoreStatus::InvalidHandle) == TW_CORE_INVALID_HANDLE);
static_assert(to_u32(CoreStatus::AlreadyRunning) == TW_CORE_ALREADY_RUNNING);
static_assert(to_u32(CoreStatus::NotRunning) == TW_CORE_NOT_RUNNING);
static_assert(to_u32(CoreStatus::InvalidState) == TW_CORE_INVALID_STATE);
static_assert(to_u32(CoreStatus::InvalidValue) == TW_CORE_INVALID_VALUE);
static_assert(to_u32(CoreStatus::BufferTooSmall) == TW_CORE_BUFFER_TOO_SMALL);
static_assert(to_u32(CoreStatus::EnginePanic) == TW_CORE_ENGINE_PANIC);
static_assert(to_u32(CoreStatus::InternalFailure) == TW_CORE_INTERNAL_FAILURE);

// Each of the five pairing statuses is checked.
static_assert(to_u32(PairingStatus::Ok) == TW_PAIRING_OK);
static_assert(to_u32(PairingStatus::InvalidArgument) == TW_PAIRING_INVALID_ARGUMENT);
static_assert(to_u32(PairingStatus::Failed) == TW_PAIRING_FAILED);
static_assert(to_u32(PairingStatus::BufferTooSmall) == TW_PAIRING_BUFFER_TOO_SMALL);
static_assert(to_u32(PairingStatus::InternalFailure) == TW_PAIRING_INTERNAL_FAILURE);

// The pairing version is the only version asserted here. kCoreRuntimeVersion and
// kLiveHostAbiVersion have no assertion in this header.
static_assert(kPairingAbiVersion == TW_PAIRING_ABI_VERSION);
static_assert(kMaxCredentialBytes == TW_PAIRING_MAX_CERTIFICATE_LEN);

}  // namespace tw::ffi
