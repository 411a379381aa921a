// A running core runtime behind its handle, and valid records to feed it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tellwind/tellwind.h"
#include "tests/support/media_samples.h"

namespace tw::runtime::testing {

// Both halves are nonzero, so the id is never the all-zero id that sessions refuse.
inline constexpr std::uint64_t kSessionHigh = 0x0102030405060708;
inline constexpr std::uint64_t kSessionLow = 0x1112131415161718;

using tw::test::length_prefixed_nal;

// The frame only points into data, which must outlive it; the time is 1,000 * sequence, so
// sequence 2 gives 2,000 us.
inline TwFrame frame_of(const std::vector<std::uint8_t>& data, std::uint64_t sequence = 1) {
  TwFrame frame{};
  frame.session_id_high = kSessionHigh;
  frame.session_id_low = kSessionLow;
  frame.sequence = sequence;
  frame.presentation_time_us = 1'000 * sequence;
  frame.key_frame = 1;
  frame.data = data.data();
  frame.data_len = data.size();
  return frame;
}

// Button 0 with state 0 is an accepted pointer event; all other fields stay zero from value
// initialisation.
inline TwInputEvent pointer_event(std::uint64_t sequence = 1) {
  TwInputEvent event{};
  event.kind = TW_INPUT_KIND_POINTER;
  event.session_id_high = kSessionHigh;
  event.session_id_low = kSessionLow;
  event.sequence = sequence;
  event.x = 10;
  event.y = 20;
  event.button = 0;
  event.button_state = 0;
  return event;
}

// Borrows text's bytes without copying; the size is cast to the signed intptr_t that TwByteSlice
// uses.
inline TwByteSlice slice_of(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), static_cast<intptr_t>(text.size())};
}

// Creates a core runtime and destroys it at the end of the test.
class CoreRuntimeTest : public ::testing::Test {
 protected:
  // A failed create stops the test here, leaving handle_ at 0.
  void SetUp() override { ASSERT_EQ(tw_host_create(&handle_), TW_CORE_OK); }
  // The status is ignored; a handle left at 0 is simply refused by destroy.
  void TearDown() override { tw_host_destroy(handle_); }

  // Started, with the session kSessionHigh/kSessionLow active.
  void start_session() {
    // A failed ASSERT here only returns from this helper, so the calling test keeps running after
    // it.
    ASSERT_EQ(tw_host_start(handle_), TW_CORE_OK);
    ASSERT_EQ(tw_session_start(handle_, kSessionHigh, kSessionLow), TW_CORE_OK);
  }

  // Returns all-zero counters, with a test failure recorded, if the call fails.
  TwFrameCopyMetrics metrics() {
    TwFrameCopyMetrics m{};
    EXPECT_EQ(tw_copy_metrics(handle_, &m), TW_CORE_OK);
    return m;
  }

  // Stays 0 until SetUp stores the created handle.
  std::uint64_t handle_ = 0;
};

}  // namespace tw::runtime::testing
