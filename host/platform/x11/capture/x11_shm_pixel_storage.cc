/*
 * Creates a memfd buffer mapped here and attached to the server as an MIT-SHM segment; the
 * destructor unmaps it and queues the segment, which the event thread later detaches on the
 * connection.
 */
#include "host/platform/x11/capture/x11_shm_pixel_storage.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>

namespace tw::platform::x11 {

std::unique_ptr<ShmPixelStorage> ShmPixelStorage::create(
    xcb_connection_t* c, std::size_t capacity, std::shared_ptr<ShmDetachQueue> detachQueue) {
  const int fd = ::memfd_create("tellwind-capture", MFD_CLOEXEC);
  if (fd < 0) return nullptr;
  // Each failure undoes what was set up and returns null.
  if (::ftruncate(fd, static_cast<off_t>(capacity)) != 0) {
    ::close(fd);
    return nullptr;
  }
  void* memory = ::mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (memory == MAP_FAILED) {
    ::close(fd);
    return nullptr;
  }
  const xcb_shm_seg_t segment = xcb_generate_id(c);
  // xcb sends the descriptor with the request and closes it afterwards.
  xcb_generic_error_t* error = xcb_request_check(c, xcb_shm_attach_fd_checked(c, segment, fd, 0));
  if (error) {
    std::free(error);
    ::munmap(memory, capacity);
    return nullptr;
  }
  return std::unique_ptr<ShmPixelStorage>(new ShmPixelStorage(
      static_cast<std::uint8_t*>(memory), capacity, segment, std::move(detachQueue)));
}

ShmPixelStorage::~ShmPixelStorage() {
  ::munmap(bytes_, capacity_);
  if (detachQueue_) {
    std::lock_guard lock(detachQueue_->mutex);
    detachQueue_->segments.push_back(segment_);
  }
}

}  // namespace tw::platform::x11
