// The captured window's own popups: menus, drop-down lists and tooltips are override-redirect
// windows of the same X client beside the window, never inside it. Each one mapped is
// redirected and watched for damage like the window itself, and drawn into the window's
// image at its place, clipped to the window, so that the tablet sees the menu it opened.
#pragma once

#include <xcb/damage.h>
#include <xcb/xcb.h>

#include <cstdint>
#include <vector>

#include "host/kit/capture/capture_pixel_buffer.h"
#include "host/platform/x11/capture/x11_capture_resources.h"

namespace tw::platform::x11 {

class X11PopupSet {
 public:
  // Follows the root's children from now on and takes up the client's popups already open.
  // `resources` must outlive the set.
  explicit X11PopupSet(X11CaptureResources& resources);
  // Releases every popup's damage, pixmap and redirect (unless the connection broke).
  ~X11PopupSet();
  X11PopupSet(const X11PopupSet&) = delete;
  X11PopupSet& operator=(const X11PopupSet&) = delete;

  // An event about the root's children or a popup's damage; true when the picture changed.
  // Events that are none of these are left alone (false).
  bool handle(const xcb_generic_event_t* event);
  [[nodiscard]] bool empty() const { return popups_.empty(); }

  // Draws the popups, in the order they were mapped, over the window's width × height image
  // whose top-left corner is at root position (originX, originY).
  void drawInto(host::CapturePixelBuffer& buffer, std::int32_t width, std::int32_t height,
                std::int32_t originX, std::int32_t originY);

 private:
  struct Popup {
    xcb_window_t window = 0;
    std::int32_t x = 0;  // root position and size
    std::int32_t y = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::uint8_t depth = 24;
    xcb_damage_damage_t damage = 0;
    xcb_pixmap_t pixmap = 0;
  };

  [[nodiscard]] bool isOwnPopup(xcb_window_t window) const;
  void add(xcb_window_t window);
  bool remove(xcb_window_t window, bool destroyed);
  Popup* find(xcb_window_t window);
  void release(Popup& popup, bool destroyed);

  X11CaptureResources& resources_;
  std::uint32_t clientBase_;
  std::uint32_t idMask_;
  std::vector<Popup> popups_;
};

}  // namespace tw::platform::x11
