// A video producer for tests of PipeWire consumers: an output stream that sends a known
// picture in shared memory, as a compositor's window stream does (only when told to, the
// first picture when a consumer starts streaming), can change its size and format, can
// attach a crop rectangle, can send an empty buffer, and can be destroyed.
//
//   auto producer = PipeWireTestProducer::start(PipeWireSession::shared(), {.width = 64});
//   ... connect a consumer to (*producer)->nodeId() ...
//   (*producer)->send(1);
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>

namespace tw::test {

class PipeWireSession;

// The bytes B, G, R and the fourth byte of pixel (x, y) of picture `index`: every byte
// differs between neighbours and between consecutive pictures, so a shifted row, a wrong
// crop or an old picture shows. The fourth byte is never 0xFF.
[[nodiscard]] constexpr std::array<std::uint8_t, 4> pipewireTestPixel(int x, int y, int index) {
  return {static_cast<std::uint8_t>(x * 7 + y * 3 + index * 11),
          static_cast<std::uint8_t>(y * 5 + x + index * 13),
          static_cast<std::uint8_t>((x + y) * 3 + index * 17),
          static_cast<std::uint8_t>(((x * 3 + y + index) & 0x7F) + 0x20)};
}

struct PipeWireTestFormat {
  int width = 64;
  int height = 48;
  bool alpha = false;     // BGRA, else BGRx
  bool rgbOrder = false;  // RGBA or RGBx instead, which a BGR-only consumer cannot take
  friend bool operator==(const PipeWireTestFormat&, const PipeWireTestFormat&) = default;
};

struct PipeWireTestProducerOptions {
  PipeWireTestFormat format;
  // Bytes after each row's pixels, filled with 0xEE: the consumer must honour the stride.
  int rowPadding = 24;
  // Sends picture 0 when a consumer first starts streaming, as a compositor sends the
  // window's current picture; otherwise nothing is sent before send().
  bool sendOnStart = true;
};

struct PipeWireTestCrop {
  int x = 0;
  int y = 0;
  int width = 0;  // 0 x 0: no crop
  int height = 0;
};

class PipeWireTestProducer {
 public:
  // Connects to `session` and waits until the stream's node exists.
  [[nodiscard]] static std::expected<std::unique_ptr<PipeWireTestProducer>, std::string> start(
      const PipeWireSession& session, PipeWireTestProducerOptions options = {});
  ~PipeWireTestProducer();
  PipeWireTestProducer(const PipeWireTestProducer&) = delete;
  PipeWireTestProducer& operator=(const PipeWireTestProducer&) = delete;

  [[nodiscard]] std::uint32_t nodeId() const { return nodeId_; }

  // Each waits (up to `kWait`) for a consumer to stream, then returns once the buffer is
  // queued; false when that did not happen in time.
  bool send(int index, PipeWireTestCrop crop = {});
  bool sendEmpty();
  // Offers only `format` from now on and waits until the consumer has agreed to it.
  bool changeFormat(PipeWireTestFormat format);
  // Removes the stream, and with it its node.
  void destroy();

  [[nodiscard]] int buffersSent() const;  // pictures and empty buffers queued so far

  static constexpr std::chrono::seconds kWait{10};

  struct State;

 private:
  explicit PipeWireTestProducer(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
  std::uint32_t nodeId_ = 0;
};

}  // namespace tw::test
