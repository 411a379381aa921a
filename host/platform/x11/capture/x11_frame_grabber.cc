/*
 * Turns the window's redirected pixmap into a pooled frame: grab names the pixmap when needed,
 * read fills the buffer by MIT-SHM or GetImage, and popups and cursor are then drawn at their root
 * positions. With SHM, every storage the pool creates shares detachQueue_ with the grabber, so
 * segments of freed storages wait there until detachFreedSegments detaches them on the
 * connection's thread.
 */
#include "host/platform/x11/capture/x11_frame_grabber.h"

#include <xcb/shm.h>
#include <xcb/xfixes.h>

#include <cstring>

#include "host/kit/capture/capture_pixels.h"
#include "host/platform/x11/common/x11_reply.h"

namespace tw::platform::x11 {

X11FrameGrabber::X11FrameGrabber(X11CaptureResources& resources, std::size_t pooledBuffers)
    : resources_(resources) {
  // With SHM every pooled buffer is a ShmPixelStorage, which read relies on when it casts the
  // storage; each storage keeps its own share of the queue, so it can still queue its segment
  // after the grabber is gone.
  if (resources.usesShm()) {
    xcb_connection_t* c = resources.connection();
    pool_ = std::make_unique<host::CapturePixelBufferPool>(
        pooledBuffers, [c, queue = detachQueue_](std::size_t capacity) {
          return std::unique_ptr<host::CapturePixelStorage>(
              ShmPixelStorage::create(c, capacity, queue));
        });
  } else {
    pool_ = std::make_unique<host::CapturePixelBufferPool>(pooledBuffers);
  }
}

std::shared_ptr<host::CapturePixelBuffer> X11FrameGrabber::grab(std::int32_t width,
                                                                std::int32_t height,
                                                                X11PopupSet& popups,
                                                                bool withCursor) {
  // With no pixmap and a failed naming there is no frame this time.
  if (resources_.pixmap() == 0 && !resources_.namePixmap()) return nullptr;
  auto buffer = pool_->acquire(width, height);
  if (!buffer) return nullptr;
  if (!read(*buffer, width, height)) {
    // A stale pixmap (the window changed size or went away): name it again next time.
    resources_.releasePixmap();
    return nullptr;
  }
  // Other depths carry no alpha, so the whole image is made opaque.
  if (resources_.depth() != 32) {
    host::forceOpaque(buffer->mutablePixels(), width, height, buffer->stride());
  }
  withCursor = withCursor && resources_.hasXfixes();
  if (popups.empty() && !withCursor) return buffer;
  // Popups and the cursor are placed in root coordinates.
  xcb_connection_t* c = resources_.connection();
  // The window's top-left corner in root coordinates, subtracted from both overlays' positions.
  auto origin =
      fetchReply(c, xcb_translate_coordinates_reply,
                 xcb_translate_coordinates(c, resources_.client(), resources_.root(), 0, 0));
  // Without the origin the overlays cannot be placed, so the bare window image is returned.
  if (!origin) return buffer;
  popups.drawInto(*buffer, width, height, origin->dst_x, origin->dst_y);
  if (withCursor) drawCursor(*buffer, width, height, origin->dst_x, origin->dst_y);
  return buffer;
}

bool X11FrameGrabber::read(host::CapturePixelBuffer& buffer, std::int32_t width,
                           std::int32_t height) {
  xcb_connection_t* c = resources_.connection();
  // X image requests take 16-bit sizes; the plane mask ~0u asks for all planes.
  const auto w = static_cast<std::uint16_t>(width);
  const auto h = static_cast<std::uint16_t>(height);
  if (resources_.usesShm()) {
    const auto& storage = static_cast<ShmPixelStorage&>(buffer.storage());
    auto reply = fetchReply(c, xcb_shm_get_image_reply,
                            xcb_shm_get_image(c, resources_.pixmap(), 0, 0, w, h, ~0u,
                                              XCB_IMAGE_FORMAT_Z_PIXMAP, storage.segment(), 0));
    // The reply's size counts the bytes the server wrote into the segment; fewer than the buffer
    // holds counts as a failed read.
    return reply && reply->size >= buffer.byteCount();
  }
  auto reply =
      fetchReply(c, xcb_get_image_reply,
                 xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, resources_.pixmap(), 0, 0, w, h, ~0u));
  if (!reply ||
      static_cast<std::size_t>(xcb_get_image_data_length(reply.get())) < buffer.byteCount()) {
    return false;
  }
  std::memcpy(buffer.mutablePixels(), xcb_get_image_data(reply.get()), buffer.byteCount());
  return true;
}

void X11FrameGrabber::drawCursor(host::CapturePixelBuffer& buffer, std::int32_t width,
                                 std::int32_t height, std::int32_t originX, std::int32_t originY) {
  xcb_connection_t* c = resources_.connection();
  // XFixes gives the pointer in root coordinates and the hot spot inside the image; subtracting
  // both plus the origin gives the top-left in the frame, e.g. pointer (500, 300), hot spot (4,
  // 4), origin (400, 200) puts it at (96, 96).
  auto cursor = fetchReply(c, xcb_xfixes_get_cursor_image_reply, xcb_xfixes_get_cursor_image(c));
  if (!cursor) return;
  host::drawCursor(buffer.mutablePixels(), width, height, buffer.stride(),
                   xcb_xfixes_get_cursor_image_cursor_image(cursor.get()), cursor->width,
                   cursor->height, cursor->x - cursor->xhot - originX,
                   cursor->y - cursor->yhot - originY);
}

void X11FrameGrabber::detachFreedSegments() {
  // Storage destructors push into this queue under the same mutex.
  std::lock_guard lock(detachQueue_->mutex);
  for (const auto segment : detachQueue_->segments) {
    xcb_shm_detach(resources_.connection(), segment);
  }
  detachQueue_->segments.clear();
}

}  // namespace tw::platform::x11
