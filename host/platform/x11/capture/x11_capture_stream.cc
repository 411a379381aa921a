#include "host/platform/x11/capture/x11_capture_stream.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <xcb/damage.h>
#include <xcb/xfixes.h>

#include <cerrno>
#include <optional>

#include "host/kit/capture/frame_pacer.h"
#include "host/platform/x11/capture/x11_capture_resources.h"
#include "host/platform/x11/capture/x11_frame_grabber.h"
#include "host/platform/x11/capture/x11_window_reference.h"
#include "host/platform/x11/common/x11_reply.h"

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

}  // namespace

// What the stream object and its thread share; the thread holds it too, so it stays valid
// however the two end.
struct X11CaptureStream::Shared {
  explicit Shared(host::CaptureStreamEventHandler h) : handler(std::move(h)) {}
  ~Shared() {
    if (wakeFd >= 0) ::close(wakeFd);
  }
  void wake() const {
    const std::uint64_t one = 1;
    if (wakeFd >= 0) (void)!::write(wakeFd, &one, sizeof one);
  }

  const host::CaptureStreamEventHandler handler;
  int wakeFd = -1;  // set before the thread starts, closed with the last owner
  std::atomic<bool> stopping{false};
  std::mutex mutex;  // guards the fields below
  bool delivering = false;
  std::optional<host::CaptureSize> target;
  bool targetChanged = false;
  X11CaptureStatistics statistics;
};

// The stream's thread: waits for the server or a wake-up, follows the window's state and
// takes an image when it changed and the pacer allows.
class X11CaptureStream::Loop {
 public:
  Loop(std::shared_ptr<Shared> shared, std::unique_ptr<X11CaptureResources> resources,
       const X11CaptureSettings& settings)
      : shared_(std::move(shared)),
        resources_(std::move(resources)),
        settings_(settings),
        c_(resources_->connection()),
        grabber_(*resources_, settings.pooledBuffers),
        popups_(*resources_),
        pacer_(settings.maxFramesPerSecond),
        width_(resources_->initialWidth()),
        height_(resources_->initialHeight()),
        mapped_(resources_->initiallyMapped()) {
    wholeSince_ = Clock::now();
    lastDamage_ = wholeSince_;
    if (settings_.showsCursor) {
      // The pointer may already be over the window.
      auto pointer =
          fetchReply(c_, xcb_query_pointer_reply, xcb_query_pointer(c_, resources_->client()));
      pointerInside_ = pointer && pointer->same_screen && pointer->win_x >= 0 &&
                       pointer->win_y >= 0 && pointer->win_x < width_ && pointer->win_y < height_;
    }
  }

  void run();

 private:
  bool handle(xcb_generic_event_t* event);
  bool capture(Clock::time_point now);
  void sendSuspended();
  void publishStatistics();
  void endUnexpectedly() {
    if (!shared_->stopping) shared_->handler(CaptureStreamEvent::makeEndedUnexpectedly());
  }

  const std::shared_ptr<Shared> shared_;
  const std::unique_ptr<X11CaptureResources> resources_;
  const X11CaptureSettings settings_;
  xcb_connection_t* const c_;
  X11FrameGrabber grabber_;
  X11PopupSet popups_;
  host::FramePacer pacer_;

  std::int32_t width_;
  std::int32_t height_;
  bool mapped_;
  bool delivering_ = false;
  std::optional<host::CaptureSize> target_;
  bool dirty_ = true;
  bool cursorDirty_ = false;
  bool pointerInside_ = false;
  bool awaitingWholeImage_ = true;  // first image after start or map
  bool suspendedSent_ = false;
  Clock::time_point wholeSince_;  // when the wait for a whole image began
  Clock::time_point lastDamage_;
  Clock::time_point retryAt_{};
  std::uint64_t damageEvents_ = 0;
  std::uint64_t framesDelivered_ = 0;
};

void X11CaptureStream::Loop::run() {
  while (!shared_->stopping) {
    {
      std::lock_guard lock(shared_->mutex);
      delivering_ = shared_->delivering;
      if (shared_->targetChanged) {
        target_ = shared_->target;
        shared_->targetChanged = false;
        dirty_ = true;
      }
    }
    grabber_.detachFreedSegments();
    bool alive = true;
    while (auto* event = xcb_poll_for_event(c_)) {
      alive = handle(event);
      std::free(event);
      if (!alive) break;
    }
    if (!alive || xcb_connection_has_error(c_)) {
      endUnexpectedly();
      break;
    }

    int timeoutMs = -1;
    const auto now = Clock::now();
    // Nothing is taken before the service accepts frames: it would drop the image, and a
    // still window would never send another.
    if (delivering_ && mapped_ && (dirty_ || cursorDirty_)) {
      auto due = std::max(pacer_.earliest(now), retryAt_);
      if (awaitingWholeImage_) {
        const auto quiet = lastDamage_ + settings_.firstFrameQuiet;
        const auto cap = wholeSince_ + settings_.firstFrameCap;
        due = std::max(due, std::min(quiet, cap));
      }
      if (now >= due) {
        if (capture(now)) {
          dirty_ = false;
          cursorDirty_ = false;
          awaitingWholeImage_ = false;
          pacer_.taken(now);
        } else {
          // Retried after one frame interval, or sooner when the server reports a change.
          retryAt_ = now + std::chrono::microseconds(1'000'000 / settings_.maxFramesPerSecond);
        }
        publishStatistics();
        xcb_flush(c_);
        // Waiting for the capture's replies may have queued events inside xcb, which no
        // poll on the socket would report: take them first.
        continue;
      }
      timeoutMs = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(due - now).count());
    }
    xcb_flush(c_);
    if (timeoutMs == -1 || timeoutMs > 0) {
      pollfd fds[2] = {{xcb_get_file_descriptor(c_), POLLIN, 0}, {shared_->wakeFd, POLLIN, 0}};
      const int ready = ::poll(fds, 2, timeoutMs);
      if (ready < 0 && errno != EINTR) {
        endUnexpectedly();
        break;
      }
      if (ready > 0 && (fds[1].revents & POLLIN)) {
        std::uint64_t value = 0;
        (void)!::read(shared_->wakeFd, &value, sizeof value);
      }
    }
  }
  publishStatistics();
}

bool X11CaptureStream::Loop::capture(Clock::time_point now) {
  auto buffer = grabber_.grab(width_, height_, popups_, settings_.showsCursor && pointerInside_);
  if (!buffer) return false;
  host::CaptureSize size{width_, height_};
  if (target_ && *target_ != size) {
    // Another resolution was asked for: the frame announces it, and the encoder scales the
    // window's image to it while converting, without a pass of its own here.
    buffer->setScalesToFrameSize(true);
    size = *target_;
  }
  host::NativeCaptureFrame frame;
  frame.presentationTimeMicroseconds = monotonicMicroseconds(now);
  frame.size = size;
  frame.status = CaptureFrameStatus::complete;
  frame.pixelBuffer = std::move(buffer);
  shared_->handler(CaptureStreamEvent::makeFrame(std::move(frame)));
  ++framesDelivered_;
  return true;
}

void X11CaptureStream::Loop::sendSuspended() {
  host::NativeCaptureFrame frame;
  frame.presentationTimeMicroseconds = monotonicMicroseconds(Clock::now());
  frame.size = target_.value_or(host::CaptureSize{width_, height_});
  frame.status = CaptureFrameStatus::suspended;
  shared_->handler(CaptureStreamEvent::makeFrame(std::move(frame)));
}

void X11CaptureStream::Loop::publishStatistics() {
  std::lock_guard lock(shared_->mutex);
  shared_->statistics.framesDelivered = framesDelivered_;
  shared_->statistics.damageEvents = damageEvents_;
  shared_->statistics.storagesCreated = grabber_.storagesCreated();
  shared_->statistics.usesShm = resources_->usesShm();
}

bool X11CaptureStream::Loop::handle(xcb_generic_event_t* event) {
  if (popups_.handle(event)) {
    // A popup opened, moved, closed or drew.
    dirty_ = true;
    return true;
  }
  const std::uint8_t type = event->response_type & 0x7f;
  const xcb_window_t client = resources_->client();
  if (type == resources_->damageEvent() + XCB_DAMAGE_NOTIFY) {
    // Empty the damage so that the next drawing reports again; frames in between
    // coalesce into one.
    xcb_damage_subtract(c_, resources_->damage(), XCB_NONE, XCB_NONE);
    dirty_ = true;
    lastDamage_ = Clock::now();
    ++damageEvents_;
    return true;
  }
  if (resources_->hasXfixes() && type == resources_->xfixesEvent() + XCB_XFIXES_CURSOR_NOTIFY) {
    if (pointerInside_) cursorDirty_ = true;
    return true;
  }
  switch (type) {
    case XCB_CONFIGURE_NOTIFY: {
      auto* e = reinterpret_cast<xcb_configure_notify_event_t*>(event);
      if (e->window != client) break;
      if (e->width != width_ || e->height != height_) {
        width_ = e->width;
        height_ = e->height;
        if (mapped_) resources_->namePixmap();
        dirty_ = true;
      }
      break;
    }
    case XCB_MAP_NOTIFY: {
      auto* e = reinterpret_cast<xcb_map_notify_event_t*>(event);
      if (e->window != client) break;
      mapped_ = true;
      resources_->namePixmap();
      dirty_ = true;
      suspendedSent_ = false;
      awaitingWholeImage_ = true;
      wholeSince_ = Clock::now();
      break;
    }
    case XCB_UNMAP_NOTIFY: {
      auto* e = reinterpret_cast<xcb_unmap_notify_event_t*>(event);
      if (e->window != client) break;
      mapped_ = false;
      resources_->releasePixmap();
      if (!suspendedSent_) {
        // Minimised or withdrawn: one suspended frame, then nothing until mapped again.
        sendSuspended();
        suspendedSent_ = true;
      }
      break;
    }
    case XCB_DESTROY_NOTIFY: {
      auto* e = reinterpret_cast<xcb_destroy_notify_event_t*>(event);
      if (e->window == client) return false;
      break;
    }
    case XCB_ENTER_NOTIFY:
    case XCB_MOTION_NOTIFY:
      pointerInside_ = true;
      cursorDirty_ = true;
      break;
    case XCB_LEAVE_NOTIFY:
      pointerInside_ = false;
      cursorDirty_ = true;  // the cursor leaves the picture
      break;
    default:
      break;
  }
  return true;
}

X11CaptureStream::X11CaptureStream(xcb_window_t client, host::CaptureStreamEventHandler handler,
                                   X11CaptureSettings settings, std::string displayName)
    : client_(client),
      settings_(settings),
      displayName_(std::move(displayName)),
      shared_(std::make_shared<Shared>(std::move(handler))) {}

X11CaptureStream::~X11CaptureStream() { (void)stop(); }

std::expected<void, WindowCaptureStreamError> X11CaptureStream::start() {
  std::lock_guard lock(mutex_);
  if (started_ || stopped_) return std::unexpected(WindowCaptureStreamError::startFailed);
  auto resources =
      X11CaptureResources::open(client_, displayName_, settings_.useShm, settings_.showsCursor);
  if (!resources) return std::unexpected(resources.error());
  shared_->wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (shared_->wakeFd < 0) return std::unexpected(WindowCaptureStreamError::startFailed);
  {
    std::lock_guard sharedLock(shared_->mutex);
    shared_->statistics.usesShm = (*resources)->usesShm();
  }
  started_ = true;
  auto loop = std::make_unique<Loop>(shared_, std::move(*resources), settings_);
  // The thread owns the loop and with it every X resource, freed when the loop ends.
  thread_ = std::thread([loop = std::move(loop)] { loop->run(); });
  return {};
}

std::expected<void, WindowCaptureStreamError> X11CaptureStream::stop() {
  std::unique_lock lock(mutex_);
  if (stopped_) return {};
  stopped_ = true;
  if (!started_) return {};
  shared_->stopping = true;
  shared_->wake();
  std::thread thread = std::move(thread_);
  lock.unlock();
  if (thread.joinable()) {
    // Stopped from its own handler: the loop ends by itself, touching only what it holds.
    if (thread.get_id() == std::this_thread::get_id()) {
      thread.detach();
    } else {
      thread.join();
    }
  }
  return {};
}

void X11CaptureStream::beginDelivery() {
  {
    std::lock_guard lock(shared_->mutex);
    shared_->delivering = true;
  }
  shared_->wake();
}

std::expected<void, WindowCaptureStreamError> X11CaptureStream::updateResolution(
    std::int32_t width, std::int32_t height) {
  if (width < 1 || width > 8192 || height < 1 || height > 8192) {
    return std::unexpected(WindowCaptureStreamError::updateFailed);
  }
  {
    std::lock_guard lock(mutex_);
    if (stopped_) return std::unexpected(WindowCaptureStreamError::updateFailed);
  }
  {
    std::lock_guard lock(shared_->mutex);
    shared_->target = host::CaptureSize{width, height};
    shared_->targetChanged = true;
  }
  shared_->wake();
  return {};
}

X11CaptureStatistics X11CaptureStream::statistics() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->statistics;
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
