// A session that records what the viewer asked of it and lets the test play the host's side by
// calling the callbacks the viewer gave it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/viewer/session_port.h"

namespace tw::client::test {

// One recorded sendPointer call. The defaulted equality lets a test compare a whole call at once,
// and button and pressed stay empty for a plain move.
struct PointerCall {
  std::uint16_t x = 0;
  std::uint16_t y = 0;
  std::optional<ViewerPointerButton> button;
  std::optional<bool> pressed;
  friend bool operator==(const PointerCall&, const PointerCall&) = default;
};

// Records each request in a public field and accepts every input call, so no input is ever refused
// here. The host side is played by calling the stored callbacks.
class FakeSession final : public SessionPort {
 public:
  FakeSession(ViewerSessionOptions options, ViewerCallbacks callbacks)
      : options(std::move(options)), callbacks(std::move(callbacks)) {}

  void start() override { started = true; }
  // Sets the flag and, when a counter was handed in, increments it; with stopCount left null, only
  // the flag records the stop.
  void stop() override {
    stopped = true;
    if (stopCount != nullptr) ++*stopCount;
  }
  void refreshWindows() override { ++refreshes; }
  void selectWindow(const std::string& windowId) override { selected.push_back(windowId); }
  void endSession() override { ++endRequests; }
  std::expected<void, InputRefusal> sendPointer(std::uint16_t x, std::uint16_t y,
                                                std::optional<ViewerPointerButton> button,
                                                std::optional<bool> pressed) override {
    pointers.push_back({x, y, button, pressed});
    return {};
  }
  std::expected<void, InputRefusal> sendScroll(std::int32_t dx, std::int32_t dy) override {
    scrolls.emplace_back(dx, dy);
    return {};
  }
  std::expected<void, InputRefusal> sendKey(std::uint16_t usage, bool pressed,
                                            std::uint8_t modifiers, bool repeat) override {
    keys.push_back({usage, pressed, modifiers, repeat});
    return {};
  }
  std::expected<void, InputRefusal> requestResize(std::uint32_t width,
                                                  std::uint32_t height) override {
    resizes.emplace_back(width, height);
    return {};
  }

  ViewerSessionOptions options;
  // The callbacks the viewer handed to the factory; a test calls them to play the host's replies
  // and events.
  ViewerCallbacks callbacks;
  bool started = false;
  bool stopped = false;
  // Counted outside, since the viewer deletes a session it stopped.
  int* stopCount = nullptr;
  int refreshes = 0;
  int endRequests = 0;
  std::vector<std::string> selected;
  std::vector<PointerCall> pointers;
  std::vector<std::pair<std::int32_t, std::int32_t>> scrolls;
  // One recorded sendKey call, with defaulted equality for comparing against an expected list.
  struct Key {
    std::uint16_t usage;
    bool pressed;
    std::uint8_t modifiers;
    bool repeat;
    friend bool operator==(const Key&, const Key&) = default;
  };
  std::vector<Key> keys;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> resizes;
};

// A decoded picture of one colour (0xffRRGGBB), as the decoder hands it over.
class SolidFrame final : public DecodedFrame {
 public:
  // Fills width × height pixels with the colour. Stride is width × 4 because each pixel is one
  // 32-bit value, so 320 × 200 gives 64,000 pixels and a stride of 1,280 bytes.
  SolidFrame(int width, int height, std::uint32_t colour)
      : width_(width), height_(height), pixels_(static_cast<std::size_t>(width * height), colour) {}
  int width() const override { return width_; }
  int height() const override { return height_; }
  int stride() const override { return width_ * 4; }
  const std::uint8_t* pixels() const override {
    return reinterpret_cast<const std::uint8_t*>(pixels_.data());
  }
  // Every frame reports a presentation time of 0.
  std::uint64_t presentationTimeMicroseconds() const override { return 0; }

 private:
  int width_;
  int height_;
  std::vector<std::uint32_t> pixels_;
};

}  // namespace tw::client::test
