// One captured BGRA image, shared by reference from the capture stream to the encoder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace tw::host {

// A block of memory that pixels live in. The platform may supply its own kind (shared
// memory the X server writes into), so that an image reaches the encoder uncopied.
class CapturePixelStorage {
 public:
  virtual ~CapturePixelStorage() = default;
  [[nodiscard]] virtual std::uint8_t* bytes() = 0;
  [[nodiscard]] virtual std::size_t capacity() const = 0;
};

// Plain heap memory.
class HeapPixelStorage final : public CapturePixelStorage {
 public:
  explicit HeapPixelStorage(std::size_t capacity);
  std::uint8_t* bytes() override { return bytes_.get(); }
  std::size_t capacity() const override { return capacity_; }

 private:
  std::unique_ptr<std::uint8_t[]> bytes_;
  std::size_t capacity_;
};

// Pixel layout: rows from top to bottom, `stride` bytes apart (stride >= width * 4); each
// pixel the four bytes B, G, R, A; alpha is 0xFF for opaque windows. The storage goes back
// to its pool when the last reference to the buffer is dropped.
class CapturePixelBuffer {
 public:
  CapturePixelBuffer(std::int32_t width, std::int32_t height, std::int32_t stride,
                     std::unique_ptr<CapturePixelStorage> storage,
                     std::function<void(std::unique_ptr<CapturePixelStorage>)> recycle = {});
  ~CapturePixelBuffer();
  CapturePixelBuffer(const CapturePixelBuffer&) = delete;
  CapturePixelBuffer& operator=(const CapturePixelBuffer&) = delete;

  [[nodiscard]] std::int32_t width() const { return width_; }
  [[nodiscard]] std::int32_t height() const { return height_; }
  [[nodiscard]] std::int32_t stride() const { return stride_; }
  [[nodiscard]] const std::uint8_t* pixels() const { return storage_->bytes(); }
  // Only the producer writes, before it hands the buffer on.
  [[nodiscard]] std::uint8_t* mutablePixels() { return storage_->bytes(); }
  [[nodiscard]] std::size_t byteCount() const {
    return static_cast<std::size_t>(stride_) * static_cast<std::size_t>(height_);
  }
  // The platform reaches its own storage kind through this (e.g. to name a shared-memory
  // segment to the X server).
  [[nodiscard]] CapturePixelStorage& storage() { return *storage_; }

  // A stream asked for another resolution than the window's leaves the scaling to the
  // encoder, which scales while it converts the colours instead of in a pass of its own:
  // such a buffer holds the window's whole image, to be shown at its frame's size.
  [[nodiscard]] bool scalesToFrameSize() const { return scalesToFrameSize_; }
  // Only the producer sets it, before it hands the buffer on.
  void setScalesToFrameSize(bool scales) { scalesToFrameSize_ = scales; }

 private:
  std::int32_t width_;
  std::int32_t height_;
  std::int32_t stride_;
  std::unique_ptr<CapturePixelStorage> storage_;
  std::function<void(std::unique_ptr<CapturePixelStorage>)> recycle_;
  bool scalesToFrameSize_ = false;
};

using CapturePixelBufferRef = std::shared_ptr<const CapturePixelBuffer>;

// A small pool of pixel storages. acquire always hands out a buffer (unless memory runs
// out): the number in flight is bounded by the capture's queues, not by the pool; the pool
// only keeps up to `maxIdle` released storages for reuse, so that a steady stream of frames
// faults no fresh pages. Thread-safe; buffers may outlive the pool.
class CapturePixelBufferPool {
 public:
  using StorageFactory = std::function<std::unique_ptr<CapturePixelStorage>(std::size_t)>;

  explicit CapturePixelBufferPool(std::size_t maxIdle = 4, StorageFactory factory = {});

  // A width x height buffer with stride width * 4; nullptr for a size below 1 x 1 or when
  // the factory cannot make storage.
  [[nodiscard]] std::shared_ptr<CapturePixelBuffer> acquire(std::int32_t width,
                                                            std::int32_t height);
  // Storages made so far (reuse keeps this small); for tests and benchmarks.
  [[nodiscard]] std::size_t storagesCreated() const;

 private:
  struct Shared {
    std::mutex mutex;
    std::vector<std::unique_ptr<CapturePixelStorage>> idle;
    std::size_t maxIdle = 0;
    std::size_t created = 0;
  };
  std::shared_ptr<Shared> shared_;
  StorageFactory factory_;
};

}  // namespace tw::host
