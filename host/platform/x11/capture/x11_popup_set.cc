/*
 * Tracks the client's override-redirect windows among the root's children: the constructor selects
 * substructure events on the root and adopts popups already viewable, handle keeps the list in
 * step with map, unmap, destroy, configure and damage events, and drawInto copies each popup's
 * visible part into the frame. Each tracked popup holds a damage object, an automatic redirect
 * and, once drawn, a named pixmap, which release gives back except what a destroyed window took
 * along.
 */
#include "host/platform/x11/capture/x11_popup_set.h"

#include <xcb/composite.h>

#include <algorithm>
#include <cstring>

#include "host/kit/capture/capture_pixels.h"
#include "host/platform/x11/common/x11_reply.h"

namespace tw::platform::x11 {

X11PopupSet::X11PopupSet(X11CaptureResources& resources) : resources_(resources) {
  xcb_connection_t* c = resources.connection();
  // Every id a client makes carries its own base in the bits outside the server's mask.
  idMask_ = xcb_get_setup(c)->resource_id_mask;
  // E.g. mask 0x001FFFFF and window 0x04A00007 give base 0x04A00000; any window with the same high
  // bits was made by the same client.
  clientBase_ = resources.client() & ~idMask_;
  const std::uint32_t events = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
  // Event masks are per client, so this selection belongs to this connection; it makes the server
  // report map, unmap, destroy and configure of every root child.
  xcb_change_window_attributes(c, resources.root(), XCB_CW_EVENT_MASK, &events);
  auto tree = fetchReply(c, xcb_query_tree_reply, xcb_query_tree(c, resources.root()));
  if (!tree) return;
  const xcb_window_t* children = xcb_query_tree_children(tree.get());
  const int count = xcb_query_tree_children_length(tree.get());
  for (int i = 0; i < count; ++i) {
    // Only the client's own windows that are override-redirect and viewable count as open popups.
    if (!isOwnPopup(children[i])) continue;
    auto attributes =
        fetchReply(c, xcb_get_window_attributes_reply, xcb_get_window_attributes(c, children[i]));
    if (attributes && attributes->override_redirect &&
        attributes->map_state == XCB_MAP_STATE_VIEWABLE) {
      add(children[i]);
    }
  }
}

X11PopupSet::~X11PopupSet() {
  for (auto& popup : popups_) release(popup, false);
  if (!resources_.broken()) {
    const std::uint32_t none = XCB_EVENT_MASK_NO_EVENT;
    xcb_change_window_attributes(resources_.connection(), resources_.root(), XCB_CW_EVENT_MASK,
                                 &none);
  }
}

bool X11PopupSet::isOwnPopup(xcb_window_t window) const {
  // The client window shares the base, so it is excluded by id.
  return window != resources_.client() && (window & ~idMask_) == clientBase_;
}

X11PopupSet::Popup* X11PopupSet::find(xcb_window_t window) {
  auto it = std::ranges::find(popups_, window, &Popup::window);
  return it == popups_.end() ? nullptr : &*it;
}

void X11PopupSet::add(xcb_window_t window) {
  // A repeated map, or a popup the constructor already adopted, is ignored.
  if (find(window)) return;
  xcb_connection_t* c = resources_.connection();
  auto geometry = fetchReply(c, xcb_get_geometry_reply, xcb_get_geometry(c, window));
  // If the geometry cannot be read, the window is not tracked.
  if (!geometry) return;
  Popup popup;
  popup.window = window;
  popup.x = geometry->x;
  popup.y = geometry->y;
  popup.width = geometry->width;
  popup.height = geometry->height;
  popup.depth = geometry->depth;
  // Damage before the redirect, as for the window itself.
  popup.damage = xcb_generate_id(c);
  // NON_EMPTY reports only when the region turns non-empty, so handle must subtract it for the
  // next change to be reported.
  xcb_damage_create(c, popup.damage, window, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
  xcb_composite_redirect_window(c, window, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
  popups_.push_back(popup);
}

void X11PopupSet::release(Popup& popup, bool destroyed) {
  // On a broken connection no request is sent.
  if (resources_.broken()) return;
  xcb_connection_t* c = resources_.connection();
  if (popup.pixmap != 0) xcb_free_pixmap(c, popup.pixmap);
  popup.pixmap = 0;
  // A destroyed window took its damage and redirect with it.
  if (destroyed) return;
  xcb_damage_destroy(c, popup.damage);
  xcb_composite_unredirect_window(c, popup.window, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
}

bool X11PopupSet::remove(xcb_window_t window, bool destroyed) {
  Popup* popup = find(window);
  if (!popup) return false;
  release(*popup, destroyed);
  std::erase_if(popups_, [&](const Popup& p) { return p.window == window; });
  return true;
}

bool X11PopupSet::handle(const xcb_generic_event_t* event) {
  // The top bit marks events sent by SendEvent; masking it lets those match too.
  const std::uint8_t type = event->response_type & 0x7f;
  // Damage events have a runtime code: the extension's first event plus the offset.
  if (type == resources_.damageEvent() + XCB_DAMAGE_NOTIFY) {
    const auto* e = reinterpret_cast<const xcb_damage_notify_event_t*>(event);
    Popup* popup = find(e->drawable);
    if (!popup) return false;
    // Clears the whole region so the next drawing reports again.
    xcb_damage_subtract(resources_.connection(), popup->damage, XCB_NONE, XCB_NONE);
    return true;
  }
  switch (type) {
    case XCB_MAP_NOTIFY: {
      const auto* e = reinterpret_cast<const xcb_map_notify_event_t*>(event);
      // Only root substructure notifications for the client's own override-redirect windows start
      // tracking.
      if (e->event != resources_.root() || !e->override_redirect || !isOwnPopup(e->window)) {
        return false;
      }
      add(e->window);
      return true;
    }
    case XCB_UNMAP_NOTIFY: {
      const auto* e = reinterpret_cast<const xcb_unmap_notify_event_t*>(event);
      // remove gives false for untracked windows, so unrelated unmaps report no change.
      return e->event == resources_.root() && remove(e->window, false);
    }
    case XCB_DESTROY_NOTIFY: {
      const auto* e = reinterpret_cast<const xcb_destroy_notify_event_t*>(event);
      return e->event == resources_.root() && remove(e->window, true);
    }
    case XCB_CONFIGURE_NOTIFY: {
      const auto* e = reinterpret_cast<const xcb_configure_notify_event_t*>(event);
      if (e->event != resources_.root()) return false;
      Popup* popup = find(e->window);
      if (!popup) return false;
      if (popup->width != e->width || popup->height != e->height) {
        // The old pixmap keeps the old size: name it again at the next picture.
        if (popup->pixmap != 0) xcb_free_pixmap(resources_.connection(), popup->pixmap);
        popup->pixmap = 0;
      }
      // A move alone keeps the pixmap; only the stored position changes.
      popup->x = e->x;
      popup->y = e->y;
      popup->width = e->width;
      popup->height = e->height;
      return true;
    }
    default:
      return false;
  }
}

void X11PopupSet::drawInto(host::CapturePixelBuffer& buffer, std::int32_t width,
                           std::int32_t height, std::int32_t originX, std::int32_t originY) {
  xcb_connection_t* c = resources_.connection();
  for (auto& popup : popups_) {
    // The popup's part that lies over the window, in the popup's own coordinates.
    const std::int32_t left = std::max(0, originX - popup.x);
    const std::int32_t top = std::max(0, originY - popup.y);
    const std::int32_t right = std::min(popup.width, originX + width - popup.x);
    const std::int32_t bottom = std::min(popup.height, originY + height - popup.y);
    // E.g. origin (100, 100), an 800 × 600 window and a 200 × 100 popup at (850, 650) give left 0,
    // top 0, right 50, bottom 50, so a 50 × 50 corner lands at (750, 550) in the frame.
    if (left >= right || top >= bottom) continue;
    // Named lazily at the first picture after adding or resizing; a failed name skips the popup
    // this time and is tried again next time.
    if (popup.pixmap == 0) {
      const xcb_pixmap_t pixmap = xcb_generate_id(c);
      xcb_generic_error_t* error =
          xcb_request_check(c, xcb_composite_name_window_pixmap_checked(c, popup.window, pixmap));
      if (error) {
        std::free(error);
        continue;
      }
      popup.pixmap = pixmap;
    }
    const std::int32_t w = right - left;
    const std::int32_t h = bottom - top;
    // Popups are small: a plain GetImage of the visible part.
    auto image = fetchReply(
        c, xcb_get_image_reply,
        xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, popup.pixmap, static_cast<std::int16_t>(left),
                      static_cast<std::int16_t>(top), static_cast<std::uint16_t>(w),
                      static_cast<std::uint16_t>(h), ~0u));
    // Reply rows are taken as packed 4-byte pixels, w × 4 bytes each; a short reply skips the
    // popup.
    const auto rowBytes = static_cast<std::size_t>(w) * 4;
    if (!image || static_cast<std::size_t>(xcb_get_image_data_length(image.get())) <
                      rowBytes * static_cast<std::size_t>(h)) {
      continue;
    }
    const std::uint8_t* source = xcb_get_image_data(image.get());
    const std::int32_t x = popup.x + left - originX;
    const std::int32_t y = popup.y + top - originY;
    std::uint8_t* target = buffer.mutablePixels() +
                           static_cast<std::ptrdiff_t>(y) * buffer.stride() +
                           static_cast<std::ptrdiff_t>(x) * 4;
    // Row by row, since the frame's stride may differ from the packed reply rows.
    for (std::int32_t row = 0; row < h; ++row) {
      std::memcpy(target + static_cast<std::ptrdiff_t>(row) * buffer.stride(),
                  source + static_cast<std::size_t>(row) * rowBytes, rowBytes);
    }
    // Alpha is fixed only in the copied rectangle.
    if (popup.depth != 32) host::forceOpaque(target, w, h, buffer.stride());
  }
}

}  // namespace tw::platform::x11
