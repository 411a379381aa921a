// Submitting video frames and copying the last one out.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "tests/runtime/runtime_fixture.h"

namespace tw::runtime::testing {
namespace {

using CoreRuntimeFrames = CoreRuntimeTest;

// Two frames of 100 and 50 bytes go in; only the second comes out, while the metrics add up every
// accepted submission inbound, 100 + 50 = 150 bytes, and the single 50-byte copy outbound.
TEST_F(CoreRuntimeFrames, TwoSubmitsAndOneCopyAreCounted) {
  start_session();
  const auto first = length_prefixed_nal(100, 0x11);
  const auto second = length_prefixed_nal(50, 0x22);
  // frame_of marks the first frame as sequence 1, 1,000 us and a key frame.
  TwFrame frame = frame_of(first, 1);
  ASSERT_EQ(tw_frame_submit(handle_, &frame), TW_CORE_OK);
  frame = frame_of(second, 2);
  // The last frame is not a key frame, so a key_frame of 0 in the metadata proves it was read from
  // the second frame and not the first.
  frame.key_frame = 0;
  ASSERT_EQ(tw_frame_submit(handle_, &frame), TW_CORE_OK);

  TwFrameMetadata meta{};
  // A 64-byte buffer holds the 50-byte frame with room to spare; len reports the bytes actually
  // written, and the resize drops the unused tail before the comparison.
  std::vector<std::uint8_t> out(64, 0);
  std::uint64_t len = 0;
  ASSERT_EQ(tw_frame_copy_last(handle_, &meta, out.data(), out.size(), &len), TW_CORE_OK);
  EXPECT_EQ(len, 50u);
  out.resize(len);
  EXPECT_EQ(out, second);
  EXPECT_EQ(meta.session_id_high, kSessionHigh);
  EXPECT_EQ(meta.session_id_low, kSessionLow);
  EXPECT_EQ(meta.sequence, 2u);
  // frame_of derives the time as 1,000 * sequence, so sequence 2 gives 2,000 us.
  EXPECT_EQ(meta.presentation_time_us, 2'000u);
  EXPECT_EQ(meta.key_frame, 0);

  const TwFrameCopyMetrics m = metrics();
  EXPECT_EQ(m.submissions, 2u);
  // One inbound copy per accepted submission.
  EXPECT_EQ(m.inbound_copies, 2u);
  EXPECT_EQ(m.inbound_bytes, 150u);
  EXPECT_EQ(m.outbound_copies, 1u);
  EXPECT_EQ(m.outbound_bytes, 50u);
}

TEST_F(CoreRuntimeFrames, RefusedFramesAreNotStoredNorCounted) {
  const auto data = length_prefixed_nal(32);
  const TwFrame good = frame_of(data);
  // The refusals come in order: NOT_RUNNING before tw_host_start, then INVALID_STATE while no
  // session is active.
  EXPECT_EQ(tw_frame_submit(handle_, &good), TW_CORE_NOT_RUNNING);
  ASSERT_EQ(tw_host_start(handle_), TW_CORE_OK);
  EXPECT_EQ(tw_frame_submit(handle_, &good), TW_CORE_INVALID_STATE) << "no session";
  ASSERT_EQ(tw_session_start(handle_, kSessionHigh, kSessionLow), TW_CORE_OK);
  ASSERT_EQ(tw_frame_submit(handle_, &good), TW_CORE_OK);

  std::vector<std::uint8_t> malformed = data;
  malformed[3] = 0xFF;  // the NAL length no longer fills the data
  struct Case {
    const char* why;
    TwFrame frame;
    std::uint32_t status;
  };
  std::vector<Case> cases;
  // Each case starts from a copy of the accepted frame and changes only the listed fields, so the
  // expected status can be laid to that change alone.
  auto with = [&](const char* why, auto change, std::uint32_t status) {
    TwFrame f = good;
    change(f);
    cases.push_back({why, f, status});
  };
  with(
      "another session", [](TwFrame& f) { f.session_id_low += 1; }, TW_CORE_INVALID_STATE);
  with(
      "key frame byte 2", [](TwFrame& f) { f.key_frame = 2; }, TW_CORE_INVALID_VALUE);
  // Session 0 with null data yields INVALID_VALUE, not NULL_POINTER, so the session id is checked
  // before the data pointer.
  with(
      "session 0 is found before the null data",
      [](TwFrame& f) {
        f.session_id_high = 0;
        f.session_id_low = 0;
        f.data = nullptr;
      },
      TW_CORE_INVALID_VALUE);
  // A null pointer with the length still 32 gives NULL_POINTER, while null with length 0 further
  // down counts as no data and gives INVALID_VALUE.
  with(
      "null data with a length", [](TwFrame& f) { f.data = nullptr; }, TW_CORE_NULL_POINTER);
  // The data pointer stays valid, so the length with its top bit set is the only reason left for
  // the refusal.
  with(
      "length with its top bit", [](TwFrame& f) { f.data_len = std::size_t{1} << 63; },
      TW_CORE_INVALID_LENGTH);
  with(
      "no data",
      [](TwFrame& f) {
        f.data = nullptr;
        f.data_len = 0;
      },
      TW_CORE_INVALID_VALUE);
  with(
      "malformed NAL layout", [&](TwFrame& f) { f.data = malformed.data(); },
      TW_CORE_INVALID_VALUE);
  // All cases run after the good frame was stored, so any of them that slipped through would
  // replace it as the last frame.
  for (const Case& c : cases) EXPECT_EQ(tw_frame_submit(handle_, &c.frame), c.status) << c.why;

  const TwFrameCopyMetrics m = metrics();
  // Only the good frame counts: one submission of 32 bytes.
  EXPECT_EQ(m.submissions, 1u);
  EXPECT_EQ(m.inbound_bytes, 32u);
  TwFrameMetadata meta{};
  std::uint64_t len = 0;
  // A null buffer with capacity 0 acts as a size probe: the status is BUFFER_TOO_SMALL and len
  // reports the stored frame's length.
  EXPECT_EQ(tw_frame_copy_last(handle_, &meta, nullptr, 0, &len), TW_CORE_BUFFER_TOO_SMALL);
  EXPECT_EQ(len, 32u) << "the good frame is still the last one";
}

TEST_F(CoreRuntimeFrames, LastFrameNeedsAFrameOfTheSessionAndAnAmpleBuffer) {
  start_session();
  TwFrameMetadata meta{};
  // Filling the metadata with 0xAB makes any write to it visible.
  std::memset(&meta, 0xAB, sizeof meta);
  std::vector<std::uint8_t> out(8, 0);
  // len starts at 7 so the INVALID_STATE result can be shown to leave it alone when no frame was
  // stored yet.
  std::uint64_t len = 7;
  EXPECT_EQ(tw_frame_copy_last(handle_, &meta, out.data(), out.size(), &len),
            TW_CORE_INVALID_STATE);
  EXPECT_EQ(len, 7u);

  const auto data = length_prefixed_nal(24);
  const TwFrame frame = frame_of(data);
  ASSERT_EQ(tw_frame_submit(handle_, &frame), TW_CORE_OK);
  // 24 bytes do not fit in 8: only len is written, the metadata and buffer keep their old bytes,
  // and no outbound copy is counted.
  EXPECT_EQ(tw_frame_copy_last(handle_, &meta, out.data(), out.size(), &len),
            TW_CORE_BUFFER_TOO_SMALL);
  EXPECT_EQ(len, 24u);
  EXPECT_EQ(meta.sequence, 0xABABABABABABABABu) << "metadata is not written when too small";
  EXPECT_EQ(out, std::vector<std::uint8_t>(8, 0));
  EXPECT_EQ(metrics().outbound_copies, 0u);

  // Still available: a retry with the reported length succeeds, twice.
  out.resize(len);
  // Copying does not consume the frame, so the same call succeeds twice in a row.
  EXPECT_EQ(tw_frame_copy_last(handle_, &meta, out.data(), out.size(), &len), TW_CORE_OK);
  EXPECT_EQ(tw_frame_copy_last(handle_, &meta, out.data(), out.size(), &len), TW_CORE_OK);
  EXPECT_EQ(out, data);
  EXPECT_EQ(meta.key_frame, 1);

  ASSERT_EQ(tw_session_stop(handle_, kSessionHigh, kSessionLow), TW_CORE_OK);
  // Stopping the session makes the stored frame unavailable again.
  EXPECT_EQ(tw_frame_copy_last(handle_, &meta, out.data(), out.size(), &len),
            TW_CORE_INVALID_STATE);
  const TwFrameCopyMetrics m = metrics();
  // Only the two successful copies count, 2 * 24 = 48 bytes; the too-small and refused attempts
  // add nothing.
  EXPECT_EQ(m.outbound_copies, 2u);
  EXPECT_EQ(m.outbound_bytes, 48u);
}

}  // namespace
}  // namespace tw::runtime::testing
