// Start, stop, sessions and destroy, as seen through the exported functions.
#include <gtest/gtest.h>

#include <cstdint>

#include "core/ffi/handle_registry.h"
#include "core/runtime/core_runtime.h"
#include "tests/runtime/runtime_fixture.h"

namespace tw::ffi {
// A test peer: the family's registry, defined beside the exports.
HandleRegistry<runtime::CoreRuntime>& core_runtime_registry();
}  // namespace tw::ffi

namespace tw::runtime::testing {
namespace {

// Handles from tw_host_create are nonzero and grow with each creation; a destroyed handle and
// handle 0 are refused by every call with INVALID_HANDLE.
TEST(CoreRuntimeExports, VersionIsOneAndHandlesAreFreshAndNonZero) {
  EXPECT_EQ(tw_ffi_version(), 1u);
  std::uint64_t first = 0;
  std::uint64_t second = 0;
  ASSERT_EQ(tw_host_create(&first), TW_CORE_OK);
  ASSERT_EQ(tw_host_create(&second), TW_CORE_OK);
  EXPECT_NE(first, 0u);
  EXPECT_GT(second, first);
  EXPECT_EQ(tw_host_destroy(first), TW_CORE_OK);
  // Destroying twice is not an error for the runtime but an unknown handle on the second call.
  EXPECT_EQ(tw_host_destroy(first), TW_CORE_INVALID_HANDLE);
  EXPECT_EQ(tw_host_start(first), TW_CORE_INVALID_HANDLE);
  TwFrameCopyMetrics metrics{};
  EXPECT_EQ(tw_copy_metrics(first, &metrics), TW_CORE_INVALID_HANDLE);
  EXPECT_EQ(tw_host_destroy(second), TW_CORE_OK);
  EXPECT_EQ(tw_host_destroy(0), TW_CORE_INVALID_HANDLE);
}

// Start and stop each succeed only from the opposite state and can repeat any number of times.
TEST_F(CoreRuntimeTest, StartAndStopFollowTheRunningFlag) {
  EXPECT_EQ(tw_host_stop(handle_), TW_CORE_NOT_RUNNING);
  EXPECT_EQ(tw_host_start(handle_), TW_CORE_OK);
  EXPECT_EQ(tw_host_start(handle_), TW_CORE_ALREADY_RUNNING);
  EXPECT_EQ(tw_host_stop(handle_), TW_CORE_OK);
  EXPECT_EQ(tw_host_stop(handle_), TW_CORE_NOT_RUNNING);
  EXPECT_EQ(tw_host_start(handle_), TW_CORE_OK) << "start and stop repeat";
}

TEST_F(CoreRuntimeTest, SessionRules) {
  EXPECT_EQ(tw_session_start(handle_, kSessionHigh, kSessionLow), TW_CORE_NOT_RUNNING);
  EXPECT_EQ(tw_session_stop(handle_, kSessionHigh, kSessionLow), TW_CORE_NOT_RUNNING);
  ASSERT_EQ(tw_host_start(handle_), TW_CORE_OK);
  // Stopping with no active session is INVALID_STATE; an all-zero id is refused as a value before
  // any session state is looked at.
  EXPECT_EQ(tw_session_stop(handle_, kSessionHigh, kSessionLow), TW_CORE_INVALID_STATE);
  EXPECT_EQ(tw_session_start(handle_, 0, 0), TW_CORE_INVALID_VALUE);
  // A low half of 0 is a valid id as long as the high half is not.
  ASSERT_EQ(tw_session_start(handle_, 1, 0), TW_CORE_OK);
  // Only one session is active at a time: a second start is refused while one runs.
  EXPECT_EQ(tw_session_start(handle_, kSessionHigh, kSessionLow), TW_CORE_INVALID_STATE);
  // A stop with an id that differs from the active one is refused and leaves that session running.
  EXPECT_EQ(tw_session_stop(handle_, 0, 1), TW_CORE_INVALID_STATE) << "another session";
  EXPECT_EQ(tw_session_stop(handle_, 1, 0), TW_CORE_OK);
  EXPECT_EQ(tw_session_start(handle_, kSessionHigh, kSessionLow), TW_CORE_OK);
  // A stop ends the session.
  ASSERT_EQ(tw_host_stop(handle_), TW_CORE_OK);
  ASSERT_EQ(tw_host_start(handle_), TW_CORE_OK);
  // After a host stop and start there is no session to stop, and a new one can start.
  EXPECT_EQ(tw_session_stop(handle_, kSessionHigh, kSessionLow), TW_CORE_INVALID_STATE);
  EXPECT_EQ(tw_session_start(handle_, kSessionHigh, kSessionLow), TW_CORE_OK);
}

// After a host stop and start, the window list is empty, no last frame exists and the input queue
// is empty, but the copy metrics still hold the earlier submission.
TEST_F(CoreRuntimeTest, StopForgetsSessionStateButKeepsMetrics) {
  start_session();
  const auto data = length_prefixed_nal(20);
  const TwFrame frame = frame_of(data);
  ASSERT_EQ(tw_frame_submit(handle_, &frame), TW_CORE_OK);
  const TwInputEvent event = pointer_event();
  ASSERT_EQ(tw_input_submit(handle_, &event), TW_CORE_OK);
  const std::string id = "x11-v1:a:1:2:3";
  const std::string title = "Editor";
  const TwWindowDescriptor window{slice_of(id), slice_of(title)};
  ASSERT_EQ(tw_windows_replace(handle_, &window, 1), TW_CORE_OK);

  ASSERT_EQ(tw_host_stop(handle_), TW_CORE_OK);
  ASSERT_EQ(tw_host_start(handle_), TW_CORE_OK);
  std::uint64_t count = 99;
  // count is preset to 99 so that the 0 read back must have been written by the call.
  EXPECT_EQ(tw_window_count(handle_, &count), TW_CORE_OK);
  EXPECT_EQ(count, 0u);
  TwFrameMetadata meta{};
  std::uint64_t len = 0;
  // INVALID_STATE because the restart left no session and no stored frame.
  EXPECT_EQ(tw_frame_copy_last(handle_, &meta, nullptr, 0, &len), TW_CORE_INVALID_STATE);
  TwInputEvent taken{};
  std::uint8_t has = 7;
  EXPECT_EQ(tw_input_take(handle_, &taken, &has), TW_CORE_OK);
  EXPECT_EQ(has, 0);
  const TwFrameCopyMetrics m = metrics();
  EXPECT_EQ(m.submissions, 1u);
  EXPECT_EQ(m.inbound_bytes, 20u);
}

TEST(CoreRuntimeExports, AnUnusableEntryLockFailsOnlyThatRuntimeAndItCanStillBeDestroyed) {
  std::uint64_t broken = 0;
  std::uint64_t healthy = 0;
  ASSERT_EQ(tw_host_create(&broken), TW_CORE_OK);
  ASSERT_EQ(tw_host_create(&healthy), TW_CORE_OK);
  // Reaches the runtime's registry entry through the test peer declared above, to make that
  // entry's lock unusable.
  auto entry = tw::ffi::core_runtime_registry().find(broken);
  ASSERT_TRUE(entry);
  (*entry)->mutex.mark_unusable();

  // Every call that locks the broken entry fails with INTERNAL_FAILURE, while the other handle
  // keeps working.
  EXPECT_EQ(tw_host_start(broken), TW_CORE_INTERNAL_FAILURE);
  TwFrameCopyMetrics metrics{};
  EXPECT_EQ(tw_copy_metrics(broken, &metrics), TW_CORE_INTERNAL_FAILURE);
  EXPECT_EQ(tw_host_start(healthy), TW_CORE_OK);
  // Destroy reports the fault after it removed the handle; the handle is gone either way.
  EXPECT_EQ(tw_host_destroy(broken), TW_CORE_INTERNAL_FAILURE);
  // The handle is gone after the failed destroy, so later calls see INVALID_HANDLE.
  EXPECT_EQ(tw_host_start(broken), TW_CORE_INVALID_HANDLE);
  EXPECT_EQ(tw_host_destroy(broken), TW_CORE_INVALID_HANDLE);
  EXPECT_EQ(tw_host_destroy(healthy), TW_CORE_OK);
}

}  // namespace
}  // namespace tw::runtime::testing
