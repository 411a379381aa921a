// Publishing the window list and reading it back.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/runtime/runtime_fixture.h"

namespace tw::runtime::testing {
namespace {

// Owns the strings that the descriptors built by descriptors_of point into, so a Window list must
// outlive its descriptors.
struct Window {
  std::string id;
  std::string title;
};

// Each descriptor borrows its id and title bytes through slice_of; nothing is copied here.
std::vector<TwWindowDescriptor> descriptors_of(const std::vector<Window>& windows) {
  std::vector<TwWindowDescriptor> out;
  for (const Window& w : windows) out.push_back({slice_of(w.id), slice_of(w.title)});
  return out;
}

// Ids differ by their last number, so any count of these windows passes the duplicate-id check.
std::vector<Window> numbered(std::size_t count) {
  std::vector<Window> windows;
  for (std::size_t i = 0; i < count; ++i) {
    windows.push_back({"x11-v1:ns:1:100:" + std::to_string(i), "Fenster " + std::to_string(i)});
  }
  return windows;
}

class CoreRuntimeWindows : public CoreRuntimeTest {
 protected:
  // An empty vector passes its data() with a count of 0.
  std::uint32_t replace(const std::vector<TwWindowDescriptor>& windows) {
    return tw_windows_replace(handle_, windows.data(), windows.size());
  }

  // Reads the list through the two-call protocol: a probe with null buffers and capacity 0 returns
  // BUFFER_TOO_SMALL with both lengths, then buffers of exactly those sizes receive the texts.
  std::vector<Window> read_back() {
    std::uint64_t count = 0;
    EXPECT_EQ(tw_window_count(handle_, &count), TW_CORE_OK);
    std::vector<Window> windows;
    for (std::uint64_t i = 0; i < count; ++i) {
      std::uint64_t id_len = 0;
      std::uint64_t title_len = 0;
      EXPECT_EQ(tw_window_copy(handle_, i, nullptr, 0, &id_len, nullptr, 0, &title_len),
                TW_CORE_BUFFER_TOO_SMALL);
      std::string id(id_len, '\0');
      std::string title(title_len, '\0');
      EXPECT_EQ(
          tw_window_copy(handle_, i, reinterpret_cast<std::uint8_t*>(id.data()), id.size(), &id_len,
                         reinterpret_cast<std::uint8_t*>(title.data()), title.size(), &title_len),
          TW_CORE_OK);
      windows.push_back({id, title});
    }
    return windows;
  }
};

// A count of 257 with a null pointer is refused as LIMIT_EXCEEDED even while stopped, so the count
// is checked before the running state and the pointer; 256 is accepted once started.
TEST_F(CoreRuntimeWindows, CountLimitComesFirstAndAStoppedRuntimeDiscardsTheList) {
  EXPECT_EQ(tw_windows_replace(handle_, nullptr, 257), TW_CORE_LIMIT_EXCEEDED);
  const auto windows = numbered(256);
  EXPECT_EQ(replace(descriptors_of(windows)), TW_CORE_NOT_RUNNING);
  std::uint64_t count = 42;
  // count is preset to 42 to show that a stopped runtime does not write it.
  EXPECT_EQ(tw_window_count(handle_, &count), TW_CORE_NOT_RUNNING);
  EXPECT_EQ(count, 42u) << "the slot stays untouched";

  ASSERT_EQ(tw_host_start(handle_), TW_CORE_OK);
  // The 256 windows offered before start were refused with NOT_RUNNING, so a fresh start reads
  // back an empty list.
  EXPECT_EQ(read_back().size(), 0u) << "the list given while stopped was not kept";
  EXPECT_EQ(replace(descriptors_of(windows)), TW_CORE_OK);
  EXPECT_EQ(read_back().size(), 256u);
}

// Multibyte UTF-8 ids and titles come back byte for byte and in the order given.
TEST_F(CoreRuntimeWindows, Utf8TextsRoundTripInOrder) {
  ASSERT_EQ(tw_host_start(handle_), TW_CORE_OK);
  const std::vector<Window> windows{
      {"x11-v1:ns:1:100:7", "Größe ändern — Übersicht"},
      {"x11-v1:ns:1:100:8", "日本語のウィンドウ 🪟"},
  };
  ASSERT_EQ(replace(descriptors_of(windows)), TW_CORE_OK);
  const auto back = read_back();
  ASSERT_EQ(back.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(back[i].id, windows[i].id);
    EXPECT_EQ(back[i].title, windows[i].title);
  }
  // Replacing with no windows clears the list.
  EXPECT_EQ(replace({}), TW_CORE_OK) << "an empty list replaces too";
  EXPECT_TRUE(read_back().empty());
}

TEST_F(CoreRuntimeWindows, RefusedListsKeepTheOldOne) {
  ASSERT_EQ(tw_host_start(handle_), TW_CORE_OK);
  const auto good = numbered(2);
  ASSERT_EQ(replace(descriptors_of(good)), TW_CORE_OK);

  // Every refused list below must leave the two good windows in place.
  const std::string bad_utf8 = "\xFF\xFE";
  const std::string ok = "x11-v1:ns:1:100:1";
  // A typed null pointer lets the braced TwByteSlice cases pick a null data field explicitly.
  const std::uint8_t* null_bytes = nullptr;
  struct Case {
    const char* why;
    std::vector<TwWindowDescriptor> windows;
    std::uint32_t status;
  };
  // Checks run per descriptor in order, and within one descriptor the id before the title; only
  // the first failure found is reported.
  const std::vector<Case> cases{
      {"title FF FE", {{slice_of(ok), slice_of(bad_utf8)}}, TW_CORE_INVALID_UTF8},
      {"null id with a length", {{{null_bytes, 3}, slice_of(ok)}}, TW_CORE_NULL_POINTER},
      {"negative title length", {{slice_of(ok), {slice_of(ok).data, -1}}}, TW_CORE_INVALID_LENGTH},
      {"bad id is found before bad title",
       {{slice_of(bad_utf8), {null_bytes, 2}}},
       TW_CORE_INVALID_UTF8},
      {"second descriptor decides",
       {{slice_of(ok), slice_of(ok)}, {slice_of(ok), {null_bytes, 1}}},
       TW_CORE_NULL_POINTER},
      {"empty id (null, 0)", {{{null_bytes, 0}, slice_of(ok)}}, TW_CORE_INVALID_VALUE},
      {"duplicate ids",
       {{slice_of(ok), slice_of(ok)}, {slice_of(ok), slice_of(ok)}},
       TW_CORE_INVALID_VALUE},
  };
  for (const Case& c : cases) EXPECT_EQ(replace(c.windows), c.status) << c.why;

  // A 1,025-byte title and a title with a tab character are both refused as INVALID_VALUE.
  const std::string long_title(1025, 'a');
  const std::string control = "Tab\there";
  EXPECT_EQ(replace({{slice_of(ok), slice_of(long_title)}}), TW_CORE_INVALID_VALUE);
  EXPECT_EQ(replace({{slice_of(ok), slice_of(control)}}), TW_CORE_INVALID_VALUE);

  const auto back = read_back();
  ASSERT_EQ(back.size(), 2u);
  // The old list survives all refusals: two entries, the second still with good's id.
  EXPECT_EQ(back[1].id, good[1].id);
}

TEST_F(CoreRuntimeWindows, CopyReportsBothLengthsAndCopiesOnlyWhenBothFit) {
  ASSERT_EQ(tw_host_start(handle_), TW_CORE_OK);
  const std::vector<Window> windows{{"x11-v1:ns:1:100:7", "Terminal"}};
  ASSERT_EQ(replace(descriptors_of(windows)), TW_CORE_OK);

  // The 64-byte id buffer fits the id, but the 4-byte title buffer is too small for the 8 bytes of
  // "Terminal".
  std::string id(64, '#');
  std::string title(4, '#');
  std::uint64_t id_len = 0;
  std::uint64_t title_len = 0;
  auto* id_buf = reinterpret_cast<std::uint8_t*>(id.data());
  auto* title_buf = reinterpret_cast<std::uint8_t*>(title.data());
  EXPECT_EQ(
      tw_window_copy(handle_, 0, id_buf, id.size(), &id_len, title_buf, title.size(), &title_len),
      TW_CORE_BUFFER_TOO_SMALL);
  EXPECT_EQ(id_len, windows[0].id.size());
  EXPECT_EQ(title_len, 8u);
  EXPECT_EQ(id, std::string(64, '#')) << "the id that fit was not copied either";

  // Index 1 equals the count of 1, so it is refused as a value.
  EXPECT_EQ(
      tw_window_copy(handle_, 1, id_buf, id.size(), &id_len, title_buf, title.size(), &title_len),
      TW_CORE_INVALID_VALUE)
      << "index not below the count";
  ASSERT_EQ(tw_host_stop(handle_), TW_CORE_OK);
  // Stopping the runtime refuses the copy with NOT_RUNNING.
  EXPECT_EQ(
      tw_window_copy(handle_, 0, id_buf, id.size(), &id_len, title_buf, title.size(), &title_len),
      TW_CORE_NOT_RUNNING);
}

}  // namespace
}  // namespace tw::runtime::testing
