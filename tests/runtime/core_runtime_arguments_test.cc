// Pointer and length checks: they run first, in parameter order, before any handle lookup.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <limits>
#include <vector>

#include "tests/runtime/runtime_fixture.h"

namespace tw::runtime::testing {
namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// Turns a bare number into a pointer so cases can name addresses near 2^64. The test never
// dereferences these pointers.
template <class T>
T* at(std::uint64_t address) {
  return reinterpret_cast<T*>(static_cast<std::uintptr_t>(address));
}

// Storage whose 8-byte aligned and 4-byte-but-not-8 aligned addresses the cases borrow.
struct Scratch {
  // alignas(8) makes offset 4 aligned to 4 but not to 8, which misaligned relies on.
  alignas(8) std::array<std::uint8_t, 256> bytes{};
  template <class T>
  T* aligned(std::size_t offset = 0) {
    return reinterpret_cast<T*>(bytes.data() + offset);
  }
  template <class T>
  T* misaligned() {
    return reinterpret_cast<T*>(bytes.data() + 4);
  }
};

// Every call passes handle 0, which each case here expects to be refused as a handle.
// TW_CORE_INVALID_HANDLE therefore means all pointer and length checks passed, and any other
// status names the check that fired first.
TEST(CoreRuntimeArguments, FaultsWinOverTheHandleAndFollowParameterOrder) {
  Scratch s;
  auto* slot = s.aligned<std::uint64_t>(0);
  auto* slot2 = s.aligned<std::uint64_t>(8);
  auto* metrics = s.aligned<TwFrameCopyMetrics>(16);
  auto* meta = s.aligned<TwFrameMetadata>(64);
  auto* event = s.aligned<TwInputEvent>(128);
  auto* buffer = s.aligned<std::uint8_t>(192);
  std::uint8_t flag = 0;
  // A 40-byte record on an 8-byte boundary that ends 8 bytes past 2^64, and a byte
  // buffer (no alignment rule) that ends 1 byte past it.
  const std::uint64_t record_past_end = kMax - 31;
  // kMax - 8 is 2^64 - 9, so ten bytes from there end at 2^64 + 1 and nine end exactly at 2^64,
  // which is allowed.
  const std::uint64_t byte_past_end = kMax - 8;

  struct Case {
    const char* why;
    std::function<std::uint32_t()> call;
    std::uint32_t status;
  };
  // A null pointer gives TW_CORE_NULL_POINTER and misalignment gives TW_CORE_INVALID_VALUE. A
  // range past 2^64, or a capacity with the top bit set, gives TW_CORE_INVALID_LENGTH. Arguments
  // are checked left to right, so a misaligned event is reported before a null flag. One-byte
  // flags have no alignment rule.
  const std::vector<Case> cases{
      {"metrics null", [&] { return tw_copy_metrics(0, nullptr); }, TW_CORE_NULL_POINTER},
      {"metrics misaligned", [&] { return tw_copy_metrics(0, s.misaligned<TwFrameCopyMetrics>()); },
       TW_CORE_INVALID_VALUE},
      {"metrics past 2^64",
       [&] { return tw_copy_metrics(0, at<TwFrameCopyMetrics>(record_past_end)); },
       TW_CORE_INVALID_LENGTH},
      {"metrics fine, handle 0", [&] { return tw_copy_metrics(0, metrics); },
       TW_CORE_INVALID_HANDLE},
      {"count slot ends exactly at 2^64",
       [&] { return tw_window_count(0, at<std::uint64_t>(kMax - 7)); }, TW_CORE_INVALID_HANDLE},
      {"create null", [&] { return tw_host_create(nullptr); }, TW_CORE_NULL_POINTER},
      {"create misaligned", [&] { return tw_host_create(s.misaligned<std::uint64_t>()); },
       TW_CORE_INVALID_VALUE},
      {"frame misaligned", [&] { return tw_frame_submit(0, s.misaligned<TwFrame>()); },
       TW_CORE_INVALID_VALUE},
      {"input null", [&] { return tw_input_submit(0, nullptr); }, TW_CORE_NULL_POINTER},
      {"take flag null", [&] { return tw_input_take(0, event, nullptr); }, TW_CORE_NULL_POINTER},
      {"take flag may sit anywhere", [&] { return tw_input_take(0, event, &flag); },
       TW_CORE_INVALID_HANDLE},
      {"take event misaligned before flag null",
       [&] { return tw_input_take(0, s.misaligned<TwInputEvent>(), nullptr); },
       TW_CORE_INVALID_VALUE},
      {"copy: id buffer 1 byte past 2^64",
       [&] {
         // Ten bytes from 2^64 - 9 run past the end of the address space.
         return tw_window_copy(0, 0, at<std::uint8_t>(byte_past_end), 10, slot, nullptr, 0, slot2);
       },
       TW_CORE_INVALID_LENGTH},
      {"copy: id buffer ends at 2^64",
       [&] {
         // Nine bytes end exactly at 2^64, which passes, leaving only the handle to fail.
         return tw_window_copy(0, 0, at<std::uint8_t>(byte_past_end), 9, slot, nullptr, 0, slot2);
       },
       TW_CORE_INVALID_HANDLE},
      {"copy: capacity with top bit",
       [&] { return tw_window_copy(0, 0, buffer, std::size_t{1} << 63, slot, nullptr, 0, slot2); },
       TW_CORE_INVALID_LENGTH},
      {"copy: null title buffer of length 1 after a misaligned id slot",
       [&] {
         // The id-length slot precedes the title buffer in parameter order, so its misalignment is
         // reported rather than the null title buffer of length 1.
         return tw_window_copy(0, 0, nullptr, 0, s.misaligned<std::uint64_t>(), nullptr, 1, slot2);
       },
       TW_CORE_INVALID_VALUE},
      {"copy: null title buffer of length 1",
       [&] { return tw_window_copy(0, 0, nullptr, 0, slot, nullptr, 1, slot2); },
       TW_CORE_NULL_POINTER},
      {"copy: one slot for both lengths",
       [&] { return tw_window_copy(0, 0, nullptr, 0, slot, nullptr, 0, slot); },
       TW_CORE_INVALID_VALUE},
      {"copy: id buffer over the title buffer",
       [&] { return tw_window_copy(0, 0, buffer, 16, slot, buffer + 15, 16, slot2); },
       TW_CORE_INVALID_VALUE},
      {"copy: empty buffers take no part in overlaps",
       [&] { return tw_window_copy(0, 0, buffer, 0, slot, buffer, 0, slot2); },
       TW_CORE_INVALID_HANDLE},
      {"last frame: null metadata",
       [&] { return tw_frame_copy_last(0, nullptr, nullptr, 0, slot); }, TW_CORE_NULL_POINTER},
      {"last frame: data buffer over the length slot",
       [&] { return tw_frame_copy_last(0, meta, s.aligned<std::uint8_t>(0), 64, slot2); },
       TW_CORE_INVALID_VALUE},
      {"last frame: data buffer over the metadata",
       [&] { return tw_frame_copy_last(0, meta, s.aligned<std::uint8_t>(100), 8, slot); },
       TW_CORE_INVALID_VALUE},
      {"last frame: null length slot",
       [&] { return tw_frame_copy_last(0, meta, buffer, 8, nullptr); }, TW_CORE_NULL_POINTER},
      {"take: flag inside the event", [&] { return tw_input_take(0, event, buffer - 1); },
       TW_CORE_INVALID_VALUE},
      {"windows: null array with count", [&] { return tw_windows_replace(0, nullptr, 1); },
       TW_CORE_NULL_POINTER},
      {"windows: misaligned array",
       [&] { return tw_windows_replace(0, s.misaligned<TwWindowDescriptor>(), 1); },
       TW_CORE_INVALID_VALUE},
      {"windows: array past 2^64",
       [&] { return tw_windows_replace(0, at<TwWindowDescriptor>(kMax - 31), 2); },
       TW_CORE_INVALID_LENGTH},
      {"windows: 257 before the null array", [&] { return tw_windows_replace(0, nullptr, 257); },
       TW_CORE_LIMIT_EXCEEDED},
      {"windows: empty list needs no array", [&] { return tw_windows_replace(0, nullptr, 0); },
       TW_CORE_INVALID_HANDLE},
      {"session id 0 before the handle", [&] { return tw_session_start(0, 0, 0); },
       TW_CORE_INVALID_VALUE},
      {"session stop id 0 before the handle", [&] { return tw_session_stop(0, 0, 0); },
       TW_CORE_INVALID_VALUE},
      {"session with handle 0", [&] { return tw_session_start(0, 0, 1); }, TW_CORE_INVALID_HANDLE},
  };
  // Overlaps give TW_CORE_INVALID_VALUE: one slot for both lengths, buffer bytes 0-15 against a
  // buffer starting at 15, and a data buffer covering slot2 or lying inside the metadata. A flag
  // inside the event counts too. Zero-length buffers overlap nothing. A null buffer is allowed
  // only with capacity 0, and a window count of 257 is refused before its array is looked at.
  for (const Case& c : cases) EXPECT_EQ(c.call(), c.status) << c.why;
}

TEST_F(CoreRuntimeTest, OverlapIsRefusedEvenWhenTheBufferIsLargeEnough) {
  start_session();
  const auto data = length_prefixed_nal(16);
  const TwFrame frame = frame_of(data);
  ASSERT_EQ(tw_frame_submit(handle_, &frame), TW_CORE_OK);

  alignas(8) std::array<std::uint8_t, 128> storage{};
  auto* meta = reinterpret_cast<TwFrameMetadata*>(storage.data());
  auto* len = reinterpret_cast<std::uint64_t*>(storage.data() + 64);
  // The data buffer, bytes 56 to 72, covers the length slot at 64 even though 16 bytes suffice for
  // the frame.
  EXPECT_EQ(tw_frame_copy_last(handle_, meta, storage.data() + 56, 16, len), TW_CORE_INVALID_VALUE);
  EXPECT_EQ(*len, 0u) << "nothing is written on an argument fault";

  // The same call with disjoint regions succeeds, and a null buffer of capacity 0 probes.
  EXPECT_EQ(tw_frame_copy_last(handle_, meta, nullptr, 0, len), TW_CORE_BUFFER_TOO_SMALL);
  // A null buffer with capacity 0 reports TW_CORE_BUFFER_TOO_SMALL and writes the needed length,
  // 16, to len.
  EXPECT_EQ(*len, 16u);
  // Offset 72 lies past the length slot at 64 to 72, so the regions are disjoint and the copy
  // succeeds.
  EXPECT_EQ(tw_frame_copy_last(handle_, meta, storage.data() + 72, 16, len), TW_CORE_OK);
}

}  // namespace
}  // namespace tw::runtime::testing
