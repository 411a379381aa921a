#include "host/platform/x11/capture/x11_capture_stream.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <xcb/composite.h>
#include <xcb/damage.h>
#include <xcb/shm.h>
#include <xcb/xfixes.h>

#include <cerrno>
#include <cstring>

#include "host/platform/x11/capture/x11_frame_pixels.h"
#include "host/platform/x11/capture/x11_shm_pixel_storage.h"
#include "host/platform/x11/capture/x11_window_reference.h"
#include "host/platform/x11/common/x11_reply.h"
#include "host/platform/x11/common/x11_window_queries.h"

namespace tw::platform::x11 {
namespace {

using Clock = std::chrono::steady_clock;
using host::CaptureFrameStatus;
using host::CaptureStreamEvent;
using host::WindowCaptureStreamError;

std::uint64_t monotonicMicroseconds(Clock::time_point t) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count());
}

bool checked(xcb_connection_t* c, xcb_void_cookie_t cookie) {
  xcb_generic_error_t* error = xcb_request_check(c, cookie);
  std::free(error);
  return error == nullptr;
}

}  // namespace

struct X11CaptureStream::Session {
  std::shared_ptr<X11Connection> connection;
  xcb_connection_t* c = nullptr;
  xcb_window_t client = 0;
  std::uint8_t damageEvent = 0;
  std::uint8_t xfixesEvent = 0;
  bool xfixes = false;
  xcb_damage_damage_t damage = 0;
  xcb_pixmap_t pixmap = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::uint8_t depth = 24;
  bool mapped = false;
  bool redirected = false;
  bool dirty = true;
  bool cursorDirty = false;
  bool pointerInside = false;
  bool awaitingWholeImage = true;  // first image after start or map
  bool suspendedSent = false;
  Clock::time_point wholeSince;  // when the wait for a whole image began
  Clock::time_point lastDamage;
  Clock::time_point lastFrame;
  bool hasLastFrame = false;
  std::shared_ptr<ShmDetachQueue> detachQueue = std::make_shared<ShmDetachQueue>();
  std::unique_ptr<host::CapturePixelBufferPool> capturePool;
  std::unique_ptr<host::CapturePixelBufferPool> scalePool;
  bool shm = false;

  void releasePixmap() {
    if (pixmap != 0) xcb_free_pixmap(c, pixmap);
    pixmap = 0;
  }
  // The pixmap must be named again after every resize and map: the old one keeps the old
  // contents, and an unmapped window has none (BadMatch).
  bool namePixmap() {
    releasePixmap();
    if (!mapped) return false;
    const xcb_pixmap_t p = xcb_generate_id(c);
    if (!checked(c, xcb_composite_name_window_pixmap_checked(c, client, p))) return false;
    pixmap = p;
    return true;
  }
};

X11CaptureStream::X11CaptureStream(xcb_window_t client, host::CaptureStreamEventHandler handler,
                                   X11CaptureSettings settings, std::string displayName)
    : client_(client),
      handler_(std::move(handler)),
      settings_(settings),
      displayName_(std::move(displayName)) {}

X11CaptureStream::~X11CaptureStream() { (void)stop(); }

std::expected<void, WindowCaptureStreamError> X11CaptureStream::start() {
  std::lock_guard lock(mutex_);
  if (started_ || stopped_) return std::unexpected(WindowCaptureStreamError::startFailed);
  auto opened = X11Connection::open(displayName_.empty() ? nullptr : displayName_.c_str());
  if (!opened) return std::unexpected(WindowCaptureStreamError::connectionFailed);
  auto session = std::make_unique<Session>();
  session->connection = std::move(*opened);
  xcb_connection_t* c = session->connection->get();
  session->c = c;
  session->client = client_;

  const auto* composite = xcb_get_extension_data(c, &xcb_composite_id);
  const auto* damage = xcb_get_extension_data(c, &xcb_damage_id);
  const auto* shm = xcb_get_extension_data(c, &xcb_shm_id);
  const auto* xfixes = xcb_get_extension_data(c, &xcb_xfixes_id);
  if (!composite || !composite->present || !damage || !damage->present) {
    return std::unexpected(WindowCaptureStreamError::startFailed);
  }
  // Each extension must be told the version we speak before its first request.
  auto compositeVersion =
      fetchReply(c, xcb_composite_query_version_reply, xcb_composite_query_version(c, 0, 4));
  auto damageVersion =
      fetchReply(c, xcb_damage_query_version_reply, xcb_damage_query_version(c, 1, 1));
  if (!compositeVersion || compositeVersion->minor_version < 2 || !damageVersion) {
    return std::unexpected(WindowCaptureStreamError::startFailed);
  }
  if (xfixes && xfixes->present) {
    auto v = fetchReply(c, xcb_xfixes_query_version_reply, xcb_xfixes_query_version(c, 4, 0));
    session->xfixes = v && v->major_version >= 2;
    session->xfixesEvent = xfixes->first_event;
  }
  if (settings_.useShm && shm && shm->present) {
    auto v = fetchReply(c, xcb_shm_query_version_reply, xcb_shm_query_version(c));
    // Attaching by descriptor needs MIT-SHM 1.2.
    session->shm = v && (v->major_version > 1 || v->minor_version >= 2);
  }
  session->damageEvent = damage->first_event;

  const auto geometry = readGeometry(c, session->connection->root(), client_);
  if (!geometry) return std::unexpected(WindowCaptureStreamError::windowUnavailable);
  session->width = geometry->width;
  session->height = geometry->height;
  session->depth = geometry->depth;
  session->mapped = isViewable(c, client_);

  std::uint32_t events = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
  if (settings_.showsCursor) {
    events |=
        XCB_EVENT_MASK_POINTER_MOTION | XCB_EVENT_MASK_ENTER_WINDOW | XCB_EVENT_MASK_LEAVE_WINDOW;
  }
  if (!checked(c, xcb_change_window_attributes_checked(c, client_, XCB_CW_EVENT_MASK, &events))) {
    return std::unexpected(WindowCaptureStreamError::windowUnavailable);
  }
  // Damage first, then the redirect, so that no drawing between them goes unnoticed.
  session->damage = xcb_generate_id(c);
  if (!checked(c, xcb_damage_create_checked(c, session->damage, client_,
                                            XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY))) {
    return std::unexpected(WindowCaptureStreamError::startFailed);
  }
  if (!checked(
          c, xcb_composite_redirect_window_checked(c, client_, XCB_COMPOSITE_REDIRECT_AUTOMATIC))) {
    xcb_damage_destroy(c, session->damage);
    return std::unexpected(WindowCaptureStreamError::startFailed);
  }
  session->redirected = true;
  if (session->xfixes && settings_.showsCursor) {
    xcb_xfixes_select_cursor_input(c, session->connection->root(),
                                   XCB_XFIXES_CURSOR_NOTIFY_MASK_DISPLAY_CURSOR);
  }
  if (session->mapped) session->namePixmap();
  // The pointer may already be over the window.
  if (settings_.showsCursor) {
    auto pointer = fetchReply(c, xcb_query_pointer_reply, xcb_query_pointer(c, client_));
    session->pointerInside = pointer && pointer->same_screen && pointer->win_x >= 0 &&
                             pointer->win_y >= 0 && pointer->win_x < session->width &&
                             pointer->win_y < session->height;
  }

  auto detachQueue = session->detachQueue;
  if (session->shm) {
    session->capturePool = std::make_unique<host::CapturePixelBufferPool>(
        settings_.pooledBuffers, [c, detachQueue](std::size_t capacity) {
          return std::unique_ptr<host::CapturePixelStorage>(
              ShmPixelStorage::create(c, capacity, detachQueue));
        });
  } else {
    session->capturePool = std::make_unique<host::CapturePixelBufferPool>(settings_.pooledBuffers);
  }
  session->scalePool = std::make_unique<host::CapturePixelBufferPool>(settings_.pooledBuffers);
  session->wholeSince = Clock::now();
  session->lastDamage = session->wholeSince;
  xcb_flush(c);
  if (xcb_connection_has_error(c)) return std::unexpected(WindowCaptureStreamError::startFailed);

  wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wakeFd_ < 0) return std::unexpected(WindowCaptureStreamError::startFailed);
  statistics_.usesShm = session->shm;
  session_ = std::move(session);
  started_ = true;
  thread_ = std::thread(&X11CaptureStream::run, this);
  return {};
}

std::expected<void, WindowCaptureStreamError> X11CaptureStream::stop() {
  std::unique_lock lock(mutex_);
  if (stopped_) return {};
  stopped_ = true;
  if (!started_) return {};
  stopping_ = true;
  const std::uint64_t one = 1;
  (void)!::write(wakeFd_, &one, sizeof one);
  std::thread thread = std::move(thread_);
  lock.unlock();
  if (thread.joinable()) {
    if (thread.get_id() == std::this_thread::get_id()) {
      thread.detach();  // stopped from its own handler: the loop ends by itself
      return {};
    }
    thread.join();
  }
  lock.lock();
  if (session_ && !session_->connection->broken()) {
    Session& s = *session_;
    s.releasePixmap();
    xcb_damage_destroy(s.c, s.damage);
    if (s.redirected) {
      xcb_composite_unredirect_window(s.c, client_, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
    }
    const std::uint32_t none = XCB_EVENT_MASK_NO_EVENT;
    xcb_change_window_attributes(s.c, client_, XCB_CW_EVENT_MASK, &none);
    s.connection->sync();
  }
  session_.reset();
  ::close(wakeFd_);
  wakeFd_ = -1;
  return {};
}

std::expected<void, WindowCaptureStreamError> X11CaptureStream::updateResolution(
    std::int32_t width, std::int32_t height) {
  if (width < 1 || width > 8192 || height < 1 || height > 8192) {
    return std::unexpected(WindowCaptureStreamError::updateFailed);
  }
  std::lock_guard lock(mutex_);
  if (stopped_) return std::unexpected(WindowCaptureStreamError::updateFailed);
  targetSize_ = host::CaptureSize{width, height};
  targetChanged_ = true;
  if (wakeFd_ >= 0) {
    const std::uint64_t one = 1;
    (void)!::write(wakeFd_, &one, sizeof one);
  }
  return {};
}

X11CaptureStatistics X11CaptureStream::statistics() const {
  std::lock_guard lock(mutex_);
  return statistics_;
}

void X11CaptureStream::run() {
  Session& s = *session_;
  xcb_connection_t* c = s.c;
  const auto minInterval = std::chrono::microseconds(1'000'000 / settings_.maxFramesPerSecond);
  std::optional<host::CaptureSize> target;
  std::uint64_t damageEvents = 0;
  std::uint64_t framesDelivered = 0;
  Clock::time_point retryAt{};

  auto endUnexpectedly = [&] {
    if (!stopping_) handler_(CaptureStreamEvent::makeEndedUnexpectedly());
  };

  auto capture = [&](Clock::time_point now) -> bool {
    if (s.pixmap == 0 && !s.namePixmap()) return false;
    auto buffer = s.capturePool->acquire(s.width, s.height);
    if (!buffer) return false;
    bool ok = false;
    if (s.shm) {
      auto* storage = static_cast<ShmPixelStorage*>(&buffer->storage());
      auto reply =
          fetchReply(c, xcb_shm_get_image_reply,
                     xcb_shm_get_image(c, s.pixmap, 0, 0, static_cast<std::uint16_t>(s.width),
                                       static_cast<std::uint16_t>(s.height), ~0u,
                                       XCB_IMAGE_FORMAT_Z_PIXMAP, storage->segment(), 0));
      ok = reply && reply->size >= buffer->byteCount();
    } else {
      auto reply = fetchReply(c, xcb_get_image_reply,
                              xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, s.pixmap, 0, 0,
                                            static_cast<std::uint16_t>(s.width),
                                            static_cast<std::uint16_t>(s.height), ~0u));
      if (reply &&
          static_cast<std::size_t>(xcb_get_image_data_length(reply.get())) >= buffer->byteCount()) {
        std::memcpy(buffer->mutablePixels(), xcb_get_image_data(reply.get()), buffer->byteCount());
        ok = true;
      }
    }
    if (!ok) {
      // A stale pixmap (the window changed size or went away): name it again next time.
      s.releasePixmap();
      return false;
    }
    if (s.depth != 32) forceOpaque(buffer->mutablePixels(), s.width, s.height, buffer->stride());
    if (settings_.showsCursor && s.xfixes && s.pointerInside) {
      const auto cursorCookie = xcb_xfixes_get_cursor_image(c);
      const auto originCookie = xcb_translate_coordinates(c, client_, s.connection->root(), 0, 0);
      auto cursor = fetchReply(c, xcb_xfixes_get_cursor_image_reply, cursorCookie);
      auto origin = fetchReply(c, xcb_translate_coordinates_reply, originCookie);
      if (cursor && origin) {
        drawCursor(buffer->mutablePixels(), s.width, s.height, buffer->stride(),
                   xcb_xfixes_get_cursor_image_cursor_image(cursor.get()), cursor->width,
                   cursor->height, cursor->x - cursor->xhot - origin->dst_x,
                   cursor->y - cursor->yhot - origin->dst_y);
      }
    }
    host::CapturePixelBufferRef delivered = buffer;
    host::CaptureSize size{s.width, s.height};
    if (target && (target->width != s.width || target->height != s.height)) {
      auto scaled = s.scalePool->acquire(target->width, target->height);
      if (!scaled) return false;
      scaleImage(buffer->pixels(), s.width, s.height, buffer->stride(), scaled->mutablePixels(),
                 target->width, target->height, scaled->stride());
      delivered = scaled;
      size = *target;
    }
    host::NativeCaptureFrame frame;
    frame.presentationTimeMicroseconds = monotonicMicroseconds(now);
    frame.size = size;
    frame.status = CaptureFrameStatus::complete;
    frame.pixelBuffer = std::move(delivered);
    buffer.reset();
    handler_(CaptureStreamEvent::makeFrame(std::move(frame)));
    ++framesDelivered;
    return true;
  };

  auto handle = [&](xcb_generic_event_t* event) -> bool {
    const std::uint8_t type = event->response_type & 0x7f;
    if (type == s.damageEvent + XCB_DAMAGE_NOTIFY) {
      // Empty the damage so that the next drawing reports again; frames in between
      // coalesce into one.
      xcb_damage_subtract(c, s.damage, XCB_NONE, XCB_NONE);
      s.dirty = true;
      s.lastDamage = Clock::now();
      ++damageEvents;
      return true;
    }
    if (s.xfixes && type == s.xfixesEvent + XCB_XFIXES_CURSOR_NOTIFY) {
      if (s.pointerInside) s.cursorDirty = true;
      return true;
    }
    switch (type) {
      case XCB_CONFIGURE_NOTIFY: {
        auto* e = reinterpret_cast<xcb_configure_notify_event_t*>(event);
        if (e->window != client_) break;
        if (e->width != s.width || e->height != s.height) {
          s.width = e->width;
          s.height = e->height;
          if (s.mapped) s.namePixmap();
          s.dirty = true;
        }
        break;
      }
      case XCB_MAP_NOTIFY: {
        auto* e = reinterpret_cast<xcb_map_notify_event_t*>(event);
        if (e->window != client_) break;
        s.mapped = true;
        s.namePixmap();
        s.dirty = true;
        s.suspendedSent = false;
        s.awaitingWholeImage = true;
        s.wholeSince = Clock::now();
        break;
      }
      case XCB_UNMAP_NOTIFY: {
        auto* e = reinterpret_cast<xcb_unmap_notify_event_t*>(event);
        if (e->window != client_) break;
        s.mapped = false;
        s.releasePixmap();
        if (!s.suspendedSent) {
          // Minimised or withdrawn: one suspended frame, then nothing until mapped again.
          host::NativeCaptureFrame frame;
          frame.presentationTimeMicroseconds = monotonicMicroseconds(Clock::now());
          frame.size = target.value_or(host::CaptureSize{s.width, s.height});
          frame.status = CaptureFrameStatus::suspended;
          handler_(CaptureStreamEvent::makeFrame(std::move(frame)));
          s.suspendedSent = true;
        }
        break;
      }
      case XCB_DESTROY_NOTIFY: {
        auto* e = reinterpret_cast<xcb_destroy_notify_event_t*>(event);
        if (e->window == client_) return false;
        break;
      }
      case XCB_ENTER_NOTIFY:
        s.pointerInside = true;
        s.cursorDirty = true;
        break;
      case XCB_LEAVE_NOTIFY:
        s.pointerInside = false;
        s.cursorDirty = true;  // the cursor leaves the picture
        break;
      case XCB_MOTION_NOTIFY:
        s.pointerInside = true;
        s.cursorDirty = true;
        break;
      default:
        break;
    }
    return true;
  };

  while (!stopping_) {
    {
      std::lock_guard lock(mutex_);
      if (targetChanged_) {
        target = targetSize_;
        targetChanged_ = false;
        s.dirty = true;
      }
    }
    {
      // Segments of storages freed since the last turn.
      std::lock_guard lock(s.detachQueue->mutex);
      for (const auto segment : s.detachQueue->segments) xcb_shm_detach(c, segment);
      s.detachQueue->segments.clear();
    }
    bool alive = true;
    while (auto* event = xcb_poll_for_event(c)) {
      alive = handle(event);
      std::free(event);
      if (!alive) break;
    }
    if (!alive || xcb_connection_has_error(c)) {
      endUnexpectedly();
      break;
    }

    int timeoutMs = -1;
    const auto now = Clock::now();
    const bool wanted = s.mapped && (s.dirty || s.cursorDirty);
    if (wanted) {
      auto due = s.hasLastFrame ? s.lastFrame + minInterval : now;
      due = std::max(due, retryAt);
      if (s.awaitingWholeImage) {
        const auto quiet = s.lastDamage + settings_.firstFrameQuiet;
        const auto cap = s.wholeSince + settings_.firstFrameCap;
        due = std::max(due, std::min(quiet, cap));
      }
      if (now >= due) {
        if (capture(now)) {
          s.dirty = false;
          s.cursorDirty = false;
          s.awaitingWholeImage = false;
          s.lastFrame = now;
          s.hasLastFrame = true;
        } else {
          // Retried after one frame interval, or sooner when the server reports a change.
          retryAt = now + minInterval;
        }
        {
          std::lock_guard lock(mutex_);
          statistics_.framesDelivered = framesDelivered;
          statistics_.damageEvents = damageEvents;
          statistics_.storagesCreated = s.capturePool->storagesCreated();
        }
        xcb_flush(c);
        // Waiting for the capture's replies may have queued events inside xcb, which no
        // poll on the socket would report: take them first.
        continue;
      }
      timeoutMs = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(due - now).count());
    }
    xcb_flush(c);
    if (timeoutMs == -1 || timeoutMs > 0) {
      pollfd fds[2] = {{xcb_get_file_descriptor(c), POLLIN, 0}, {wakeFd_, POLLIN, 0}};
      const int ready = ::poll(fds, 2, timeoutMs);
      if (ready < 0 && errno != EINTR) {
        endUnexpectedly();
        break;
      }
      if (ready > 0 && (fds[1].revents & POLLIN)) {
        std::uint64_t value = 0;
        (void)!::read(wakeFd_, &value, sizeof value);
      }
    }
  }
  std::lock_guard lock(mutex_);
  statistics_.framesDelivered = framesDelivered;
  statistics_.damageEvents = damageEvents;
}

std::expected<std::shared_ptr<host::WindowCaptureStream>, WindowCaptureStreamError>
X11CaptureStreamFactory::makeStream(
    const std::shared_ptr<const host::CaptureWindowReference>& window,
    host::CaptureStreamEventHandler handler) {
  const auto* x11 = dynamic_cast<const X11WindowReference*>(window.get());
  if (!x11) return std::unexpected(WindowCaptureStreamError::windowUnavailable);
  return std::make_shared<X11CaptureStream>(x11->clientWindow(), std::move(handler), settings_,
                                            displayName_);
}

}  // namespace tw::platform::x11
