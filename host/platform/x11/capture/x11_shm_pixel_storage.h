// Pixel storage in shared memory that the X server writes into (MIT-SHM with fd passing),
// so a captured image reaches the encoder without a copy.
#pragma once

#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "host/kit/capture/capture_pixel_buffer.h"

namespace tw::platform::x11 {

// Segments whose storage was freed while the stream still runs; its event thread detaches
// them from the server. Storages may outlive the stream (an encoder still holds a frame):
// then nobody detaches, and the server drops the segment with the connection.
struct ShmDetachQueue {
  std::mutex mutex;
  std::vector<xcb_shm_seg_t> segments;
};

class ShmPixelStorage final : public host::CapturePixelStorage {
 public:
  // Creates the memory and attaches it to the server; null when either fails.
  [[nodiscard]] static std::unique_ptr<ShmPixelStorage> create(
      xcb_connection_t* c, std::size_t capacity, std::shared_ptr<ShmDetachQueue> detachQueue);
  ~ShmPixelStorage() override;

  std::uint8_t* bytes() override { return bytes_; }
  std::size_t capacity() const override { return capacity_; }
  [[nodiscard]] xcb_shm_seg_t segment() const { return segment_; }

 private:
  ShmPixelStorage(std::uint8_t* bytes, std::size_t capacity, xcb_shm_seg_t segment,
                  std::shared_ptr<ShmDetachQueue> detachQueue)
      : bytes_(bytes),
        capacity_(capacity),
        segment_(segment),
        detachQueue_(std::move(detachQueue)) {}
  std::uint8_t* bytes_;
  std::size_t capacity_;
  xcb_shm_seg_t segment_;
  std::shared_ptr<ShmDetachQueue> detachQueue_;
};

}  // namespace tw::platform::x11
