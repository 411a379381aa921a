// Reads the window's pixmap into a pooled buffer: MIT-SHM straight into shared memory the
// encoder reads without a copy, or plain GetImage where SHM is missing; makes depth-24
// pixels opaque, draws the window's open popups over it and the cursor when it is over the
// window.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "host/kit/capture/capture_pixel_buffer.h"
#include "host/platform/x11/capture/x11_capture_resources.h"
#include "host/platform/x11/capture/x11_popup_set.h"
#include "host/platform/x11/capture/x11_shm_pixel_storage.h"

namespace tw::platform::x11 {

class X11FrameGrabber {
 public:
  // `resources` must outlive the grabber; buffers it handed out may outlive both.
  X11FrameGrabber(X11CaptureResources& resources, std::size_t pooledBuffers);

  // A width × height image of the window; null when the pixmap could not be read (it is
  // then released, to be named again by the caller).
  [[nodiscard]] std::shared_ptr<host::CapturePixelBuffer> grab(std::int32_t width,
                                                               std::int32_t height,
                                                               X11PopupSet& popups,
                                                               bool withCursor);
  // Detaches the segments of storages freed since the last call; on the connection's thread.
  void detachFreedSegments();
  [[nodiscard]] std::size_t storagesCreated() const { return pool_->storagesCreated(); }

 private:
  bool read(host::CapturePixelBuffer& buffer, std::int32_t width, std::int32_t height);
  void drawCursor(host::CapturePixelBuffer& buffer, std::int32_t width, std::int32_t height,
                  std::int32_t originX, std::int32_t originY);

  X11CaptureResources& resources_;
  std::shared_ptr<ShmDetachQueue> detachQueue_ = std::make_shared<ShmDetachQueue>();
  std::unique_ptr<host::CapturePixelBufferPool> pool_;
};

}  // namespace tw::platform::x11
