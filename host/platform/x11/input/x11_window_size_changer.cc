/*
 * Resizes a client window through the window manager's _NET_MOVERESIZE_WINDOW and reports the size
 * that took effect. setBoundWindowSize runs under mutex_ and reopens the private connection when
 * it is broken. It checks that the window exists and belongs to its process. The first call for an
 * identity records its current root position in bound_, and later calls for the same identity
 * reuse that position. When the geometry differs from the request, it selects StructureNotify,
 * drops queued events, sends the message, and lets awaitConfiguration wait for the configuration
 * to settle before the geometry is read back. forgetBoundTarget clears bound_, so the next call
 * records a fresh position.
 */
#include "host/platform/x11/input/x11_window_size_changer.h"

#include <cmath>
#include <cstring>

#include "host/platform/x11/common/x11_reply.h"
#include "host/platform/x11/common/x11_window_queries.h"

namespace tw::platform::x11 {
namespace {

using Failure = std::unexpected<host::WindowResizeError>;

// With static gravity, the requested x and y place the client window itself rather than its frame,
// matching the root position read from the client.
constexpr std::uint32_t kStaticGravity = 10;
constexpr std::uint32_t kMoveResizeX = 1u << 8;
constexpr std::uint32_t kMoveResizeY = 1u << 9;
constexpr std::uint32_t kMoveResizeWidth = 1u << 10;
constexpr std::uint32_t kMoveResizeHeight = 1u << 11;
// Word 0 holds the gravity in bits 0 to 7, the present-field flags in bits 8 to 11 and the source
// indication (2, pager) in bits 12 and 13.
constexpr std::uint32_t kSourcePager = 2u << 12;
constexpr double kLargestSide = 32767;  // X11 window sides are 16-bit
constexpr auto kEventPoll = std::chrono::milliseconds(1);

// Whether the window exists and (when the identity knows its process) belongs to it.
bool isWindowOf(X11Connection& connection, const host::NativeWindowIdentity& identity) {
  xcb_connection_t* c = connection.get();
  if (!readGeometry(c, connection.root(), identity.windowID)) return false;
  if (identity.processID <= 0) return true;
  const auto pid = readPid(c, connection.atoms(), identity.windowID);
  return pid && *pid == identity.processID;
}

bool sendMoveResize(X11Connection& connection, xcb_window_t client, std::int32_t x, std::int32_t y,
                    std::uint32_t width, std::uint32_t height) {
  xcb_client_message_event_t event;
  std::memset(&event, 0, sizeof event);
  event.response_type = XCB_CLIENT_MESSAGE;
  event.format = 32;
  event.window = client;
  event.type = connection.atoms().netMoveResizeWindow;
  event.data.data32[0] = kStaticGravity | kMoveResizeX | kMoveResizeY | kMoveResizeWidth |
                         kMoveResizeHeight | kSourcePager;
  // A negative position keeps its two's-complement bit pattern through the cast.
  event.data.data32[1] = static_cast<std::uint32_t>(x);
  event.data.data32[2] = static_cast<std::uint32_t>(y);
  event.data.data32[3] = width;
  event.data.data32[4] = height;
  xcb_connection_t* c = connection.get();
  auto cookie = xcb_send_event_checked(
      c, 0, connection.root(),
      XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
      reinterpret_cast<const char*>(&event));
  xcb_generic_error_t* error = xcb_request_check(c, cookie);
  const bool ok = error == nullptr;
  std::free(error);
  return ok;
}

}  // namespace

X11WindowSizeChanger::X11WindowSizeChanger(std::shared_ptr<host::InputClock> clock,
                                           std::string displayName)
    : clock_(std::move(clock)), displayName_(std::move(displayName)) {}

X11Connection* X11WindowSizeChanger::connection() {
  // The open connection is reused unless it is broken. A broken one is dropped and reopened, and a
  // failed open returns nullptr so the next call tries again.
  if (connection_ && !connection_->broken()) return connection_.get();
  connection_.reset();
  // An empty display name is passed as nullptr.
  auto opened = X11Connection::open(displayName_.empty() ? nullptr : displayName_.c_str());
  if (!opened) return nullptr;
  connection_ = std::move(*opened);
  return connection_.get();
}

void X11WindowSizeChanger::forgetBoundTarget() {
  std::lock_guard lock(mutex_);
  bound_.reset();
}

void X11WindowSizeChanger::awaitConfiguration(xcb_window_t client) {
  xcb_connection_t* c = connection_->get();
  // Example: if a ConfigureNotify arrives at 40 ms and none follows, the loop returns at 60 ms. If
  // they keep arriving every 10 ms, the 300 ms deadline ends the wait.
  const auto deadline = clock_->now() + kConfigureWait;
  std::optional<host::InputClock::TimePoint> lastConfigure;
  for (;;) {
    const auto now = clock_->now();
    if (now >= deadline || (lastConfigure && now - *lastConfigure >= kConfigureSettle)) return;
    XcbReply<xcb_generic_event_t> event(xcb_poll_for_event(c));
    if (!event) {
      // No event and no connection error means the queue is empty, so the loop sleeps 1 ms. A
      // connection error ends the wait at once.
      if (xcb_connection_has_error(c)) return;
      clock_->sleepFor(kEventPoll);
      continue;
    }
    // Masking with 0x7f clears the sent-event bit, so a synthetic ConfigureNotify from the window
    // manager counts as well.
    if ((event->response_type & 0x7f) == XCB_CONFIGURE_NOTIFY &&
        reinterpret_cast<xcb_configure_notify_event_t*>(event.get())->window == client) {
      lastConfigure = clock_->now();
    }
  }
}

std::expected<host::WindowSize, host::WindowResizeError> X11WindowSizeChanger::setBoundWindowSize(
    host::WindowSize size, const host::CaptureWindowReference& window) {
  std::lock_guard lock(mutex_);
  X11Connection* connection = this->connection();
  if (connection == nullptr) return Failure(host::WindowResizeError::windowUnavailable);
  const auto& identity = window.identity();
  const xcb_window_t client = identity.windowID;
  // For the same identity, only existence is rechecked and the recorded position is kept. Any
  // other window replaces bound_ with its current position.
  if (bound_ && bound_->identity == identity) {
    if (!isWindowOf(*connection, identity)) {
      return Failure(host::WindowResizeError::windowUnavailable);
    }
  } else {
    if (!isWindowOf(*connection, identity)) {
      return Failure(host::WindowResizeError::windowUnavailable);
    }
    const auto geometry = readGeometry(connection->get(), connection->root(), client);
    if (!geometry) return Failure(host::WindowResizeError::windowUnavailable);
    bound_ = BoundTarget{identity, geometry->rootX, geometry->rootY};
  }
  // The size is checked only after binding, so a rejected size still records the position of a
  // newly seen window.
  if (!std::isfinite(size.width) || !std::isfinite(size.height) || size.width < 1 ||
      size.height < 1 || size.width > kLargestSide || size.height > kLargestSide) {
    return Failure(host::WindowResizeError::resizeRejected);
  }
  // Halves round away from zero, so 799.5 becomes 800.
  const auto width = static_cast<std::uint32_t>(std::lround(size.width));
  const auto height = static_cast<std::uint32_t>(std::lround(size.height));
  xcb_connection_t* c = connection->get();

  const auto before = readGeometry(c, connection->root(), client);
  if (!before) return Failure(host::WindowResizeError::windowUnavailable);
  // The comparison uses the recorded position, not the current one, so a window that was moved
  // gets the request even when its size already matches.
  const bool unchanged = before->rootX == bound_->rootX && before->rootY == bound_->rootY &&
                         static_cast<std::uint32_t>(before->width) == width &&
                         static_cast<std::uint32_t>(before->height) == height;
  if (!unchanged) {
    // Configurations of this window reach this connection from now on; older events are
    // dropped so that only the answer to this request counts.
    const std::uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_change_window_attributes(c, client, XCB_CW_EVENT_MASK, &mask);
    // The sync makes the new event mask take effect on the server before the drain. Every event
    // queued up to this point is then discarded, so only configurations caused by this request are
    // awaited.
    connection->sync();
    while (XcbReply<xcb_generic_event_t> stale{xcb_poll_for_event(c)}) {
    }
    if (!sendMoveResize(*connection, client, bound_->rootX, bound_->rootY, width, height)) {
      return Failure(host::WindowResizeError::resizeRejected);
    }
    // The wait's outcome is not checked; the read-back below reports whatever size the window
    // manager applied.
    awaitConfiguration(client);
  }
  const auto after = readGeometry(c, connection->root(), client);
  if (!after) return Failure(host::WindowResizeError::windowUnavailable);
  // A zero-sized result counts as a rejected resize rather than a size.
  if (after->width < 1 || after->height < 1) {
    return Failure(host::WindowResizeError::resizeRejected);
  }
  return host::WindowSize{static_cast<double>(after->width), static_cast<double>(after->height)};
}

}  // namespace tw::platform::x11
