/*
 * Pools pixel storages. acquire reuses an idle storage that is big enough, or asks the factory for
 * a new one. It wraps the storage in a buffer whose destructor hands it to a recycle callback.
 * That callback reaches the pool only through a weak pointer to its shared state. While the pool
 * lives, the storage goes back to the idle list; afterwards it is freed.
 */
#include "host/kit/capture/capture_pixel_buffer.h"

#include <new>
#include <utility>

namespace tw::host {

HeapPixelStorage::HeapPixelStorage(std::size_t capacity)
    : bytes_(new (std::nothrow) std::uint8_t[capacity]), capacity_(bytes_ ? capacity : 0) {}

CapturePixelBuffer::CapturePixelBuffer(
    std::int32_t width, std::int32_t height, std::int32_t stride,
    std::unique_ptr<CapturePixelStorage> storage,
    std::function<void(std::unique_ptr<CapturePixelStorage>)> recycle)
    : width_(width),
      height_(height),
      stride_(stride),
      storage_(std::move(storage)),
      recycle_(std::move(recycle)) {}

CapturePixelBuffer::~CapturePixelBuffer() {
  // Without a recycle callback the storage is freed together with the buffer.
  if (recycle_) recycle_(std::move(storage_));
}

CapturePixelBufferPool::CapturePixelBufferPool(std::size_t maxIdle, StorageFactory factory)
    : shared_(std::make_shared<Shared>()), factory_(std::move(factory)) {
  shared_->maxIdle = maxIdle;
  if (!factory_) {
    factory_ = [](std::size_t capacity) -> std::unique_ptr<CapturePixelStorage> {
      auto storage = std::make_unique<HeapPixelStorage>(capacity);
      if (storage->capacity() < capacity) return nullptr;
      return storage;
    };
  }
}

std::shared_ptr<CapturePixelBuffer> CapturePixelBufferPool::acquire(std::int32_t width,
                                                                    std::int32_t height) {
  // Each side is limited to 65536, so the stride is at most 262144 and fits int32.
  if (width < 1 || height < 1 || width > (1 << 16) || height > (1 << 16)) return nullptr;
  const std::int32_t stride = width * 4;
  const std::size_t needed = static_cast<std::size_t>(stride) * static_cast<std::size_t>(height);
  std::unique_ptr<CapturePixelStorage> storage;
  {
    std::lock_guard lock(shared_->mutex);
    auto& idle = shared_->idle;
    // First fit: the first idle storage of at least the needed size is taken, even a larger one.
    for (auto it = idle.begin(); it != idle.end(); ++it) {
      if ((*it)->capacity() >= needed) {
        storage = std::move(*it);
        idle.erase(it);
        break;
      }
    }
  }
  // The factory runs without the lock; only the counter update takes it again.
  if (!storage) {
    storage = factory_(needed);
    if (!storage || storage->capacity() < needed) return nullptr;
    std::lock_guard lock(shared_->mutex);
    ++shared_->created;
  }
  // The buffer may outlive the pool: it holds the shared state, never the pool.
  std::weak_ptr<Shared> weak = shared_;
  auto recycle = [weak](std::unique_ptr<CapturePixelStorage> released) {
    auto shared = weak.lock();
    if (!shared) return;
    std::lock_guard lock(shared->mutex);
    if (shared->idle.size() < shared->maxIdle) {
      shared->idle.push_back(std::move(released));
    } else {
      // Drop the smallest, so that storages after a resize fit the new size.
      auto smallest = shared->idle.begin();
      for (auto it = shared->idle.begin(); it != shared->idle.end(); ++it) {
        if ((*it)->capacity() < (*smallest)->capacity()) smallest = it;
      }
      // Example with maxIdle 2 and idle capacities 100 and 400: a released 200 replaces 100, while
      // a released 50 is freed. With maxIdle 0 the list is empty, smallest is end, and every
      // release is freed.
      if (smallest != shared->idle.end() && (*smallest)->capacity() < released->capacity()) {
        *smallest = std::move(released);
      }
    }
  };
  return std::make_shared<CapturePixelBuffer>(width, height, stride, std::move(storage),
                                              std::move(recycle));
}

std::size_t CapturePixelBufferPool::storagesCreated() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->created;
}

}  // namespace tw::host
