// What the capture of one window holds on the X server: its own connection, the damage
// object, the composite redirect, the window pixmap and the events it selected on the
// window. Made together and freed together, in the destructor.
#pragma once

#include <xcb/damage.h>
#include <xcb/xcb.h>

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "host/kit/capture/window_capture_stream.h"
#include "host/platform/x11/common/x11_connection.h"

namespace tw::platform::x11 {

class X11CaptureResources {
 public:
  // Opens a connection of its own to `displayName` (empty: $DISPLAY), checks Composite and
  // Damage (and, when asked, MIT-SHM 1.2 and XFixes 2), selects structure (and pointer)
  // events on `client`, creates the damage object and only then redirects the window, so
  // that no drawing between them goes unnoticed.
  [[nodiscard]] static std::expected<std::unique_ptr<X11CaptureResources>,
                                     host::WindowCaptureStreamError>
  open(xcb_window_t client, const std::string& displayName, bool useShm, bool tracksCursor);
  // Undoes everything on the server unless the connection broke (the server then dropped it
  // all already).
  ~X11CaptureResources();
  X11CaptureResources(const X11CaptureResources&) = delete;
  X11CaptureResources& operator=(const X11CaptureResources&) = delete;

  [[nodiscard]] xcb_connection_t* connection() const { return connection_->get(); }
  [[nodiscard]] xcb_window_t root() const { return connection_->root(); }
  [[nodiscard]] xcb_window_t client() const { return client_; }
  [[nodiscard]] bool broken() const { return connection_->broken(); }
  [[nodiscard]] bool usesShm() const { return shm_; }
  [[nodiscard]] bool hasXfixes() const { return xfixes_; }
  [[nodiscard]] std::uint8_t damageEvent() const { return damageEvent_; }
  [[nodiscard]] std::uint8_t xfixesEvent() const { return xfixesEvent_; }
  [[nodiscard]] xcb_damage_damage_t damage() const { return damage_; }

  // The window's size, depth and mapped state as read at open.
  [[nodiscard]] std::int32_t initialWidth() const { return width_; }
  [[nodiscard]] std::int32_t initialHeight() const { return height_; }
  [[nodiscard]] std::uint8_t depth() const { return depth_; }
  [[nodiscard]] bool initiallyMapped() const { return mapped_; }

  // The window's composite pixmap; 0 until named. It must be named again after every resize
  // and map: the old one keeps the old contents, and an unmapped window has none (BadMatch).
  [[nodiscard]] xcb_pixmap_t pixmap() const { return pixmap_; }
  bool namePixmap();
  void releasePixmap();

 private:
  X11CaptureResources(std::shared_ptr<X11Connection> connection, xcb_window_t client)
      : connection_(std::move(connection)), client_(client) {}

  std::shared_ptr<X11Connection> connection_;
  xcb_window_t client_;
  bool shm_ = false;
  bool xfixes_ = false;
  bool tracksCursor_ = false;
  std::uint8_t damageEvent_ = 0;
  std::uint8_t xfixesEvent_ = 0;
  bool eventsSelected_ = false;
  xcb_damage_damage_t damage_ = 0;
  bool redirected_ = false;
  xcb_pixmap_t pixmap_ = 0;
  std::int32_t width_ = 0;
  std::int32_t height_ = 0;
  std::uint8_t depth_ = 24;
  bool mapped_ = false;
};

}  // namespace tw::platform::x11
