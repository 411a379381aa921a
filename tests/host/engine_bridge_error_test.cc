/*
 * Checks three small host helpers: mapping engine status codes to EngineBridgeError, turning raw
 * input-event records into host events with hostInputEvent, and the strict UTF-8 check.
 */
#include "host/kit/engine_bridge_error.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <unordered_set>

#include "host/kit/engine_records.h"
#include "host/kit/utf8.h"

namespace tw::host {
namespace {

TEST(EngineBridgeError, StatusMapping) {
  using enum EngineBridgeError;
  struct Case {
    std::uint32_t status;
    EngineBridgeError error;
  };
  // Statuses 1 to 12 map in order, one to one. Unknown statuses such as 13 and the uint32 maximum
  // fall back to internalFailure.
  const Case cases[] = {
      {1, nullPointer},      {2, invalidLength},
      {3, invalidUTF8},      {4, limitExceeded},
      {5, invalidHandle},    {6, alreadyRunning},
      {7, notRunning},       {8, invalidState},
      {9, invalidValue},     {10, bufferTooSmall},
      {11, enginePanic},     {12, internalFailure},
      {13, internalFailure}, {std::numeric_limits<std::uint32_t>::max(), internalFailure},
  };
  for (const Case& c : cases) EXPECT_EQ(engineBridgeError(c.status), c.error) << c.status;
  // The declaration order is part of the contract.
  EXPECT_EQ(static_cast<int>(unsupportedABIVersion), 10);
  // unsupportedABIVersion sits at 10 while status 10 maps to bufferTooSmall, so enum values and
  // status codes are separate numberings.
  EXPECT_EQ(static_cast<int>(internalFailure), 12);
  // A plain value: usable as a key.
  std::unordered_set<EngineBridgeError> seen{nullPointer, nullPointer, enginePanic};
  EXPECT_EQ(seen.size(), 2u);
}

TEST(EngineRecords, InputKindsOutsideOneToThreeAreNoKind) {
  // Kind 3 is keyboard. repeat is a byte flag, and the value 2 is not read as a repeat.
  TwInputEvent record{};
  record.kind = 3;
  record.repeat = 2;
  auto event = hostInputEvent(record);
  ASSERT_TRUE(event);
  EXPECT_EQ(event->kind, HostInputKind::keyboard);
  EXPECT_FALSE(event->isRepeat) << "only the byte 1 is a repeat";
  // Kinds outside 1 to 3, including 0 and the uint32 maximum, are refused with invalidValue.
  for (std::uint32_t kind : {0u, 4u, 0xFFFFFFFFu}) {
    record.kind = kind;
    auto refused = hostInputEvent(record);
    ASSERT_FALSE(refused) << kind;
    EXPECT_EQ(refused.error(), EngineBridgeError::invalidValue);
  }
}

TEST(Utf8, StrictForms) {
  EXPECT_TRUE(isValidUTF8("Größe 日本 🪟"));
  EXPECT_TRUE(isValidUTF8(""));
  // Every one of these malformed byte sequences must be refused, while the empty string above
  // counts as valid.
  for (const char* bad : {"\xFF\xFE", "\xC0\xAF", "\xE0\x80\xAF", "\xED\xA0\x80",
                          "\xF4\x90\x80\x80", "\xE6\x97", "a\x80"}) {
    EXPECT_FALSE(isValidUTF8(bad)) << bad;
  }
}

}  // namespace
}  // namespace tw::host
