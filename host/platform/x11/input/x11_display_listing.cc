/*
 * Describes the active monitors, each with the part of it that the current desktop's work area
 * covers. activeDisplays keeps its own connection under mutex_ and reopens it when it is absent or
 * broken. It reads RandR monitors and falls back to the whole screen as one display. Each
 * monitor's visible frame is its intersection with the current desktop's _NET_WORKAREA, or the
 * full monitor when there is no work area or no overlap. Display IDs are positions in that list
 * starting at 1, and every backing scale is 1.0.
 */
#include "host/platform/x11/input/x11_display_listing.h"

#include <xcb/randr.h>

#include <algorithm>

#include "host/platform/x11/common/x11_reply.h"
#include "host/platform/x11/common/x11_window_queries.h"

namespace tw::platform::x11 {
namespace {

host::DisplayRect intersection(const host::DisplayRect& a, const host::DisplayRect& b) {
  const double left = std::max(a.x, b.x);
  const double top = std::max(a.y, b.y);
  const double right = std::min(a.x + a.width, b.x + b.width);
  const double bottom = std::min(a.y + a.height, b.y + b.height);
  // Touching or disjoint rectangles give an empty rect; {0,0,1920,1080} with {0,27,3840,1053}
  // gives {0,27,1920,1053}.
  if (right <= left || bottom <= top) return {};
  return {left, top, right - left, bottom - top};
}

std::optional<host::DisplayRect> workArea(xcb_connection_t* c, xcb_window_t root) {
  // These are interned here rather than in X11Atoms, at one round trip each.
  const xcb_atom_t workareaAtom = internAtom(c, "_NET_WORKAREA");
  const xcb_atom_t desktopAtom = internAtom(c, "_NET_CURRENT_DESKTOP");
  if (workareaAtom == XCB_ATOM_NONE) return std::nullopt;
  const auto areas = readCardinals(c, root, workareaAtom, XCB_ATOM_CARDINAL);
  std::size_t desktop = 0;
  if (desktopAtom != XCB_ATOM_NONE) {
    const auto current = readCardinals(c, root, desktopAtom, XCB_ATOM_CARDINAL, 1);
    if (!current.empty()) desktop = current[0];
  }
  // _NET_WORKAREA holds x, y, width and height for each desktop. With 8 values and desktop 2,
  // which needs 12, the first desktop's area is used instead.
  if (areas.size() < 4 * (desktop + 1)) desktop = 0;
  if (areas.size() < 4) return std::nullopt;
  // The signed casts below turn a stored 0xFFFFFFF6 into -10.
  const std::size_t at = 4 * desktop;
  // x and y are signed on the wire although the property is CARDINAL.
  return host::DisplayRect{static_cast<double>(static_cast<std::int32_t>(areas[at])),
                           static_cast<double>(static_cast<std::int32_t>(areas[at + 1])),
                           static_cast<double>(areas[at + 2]), static_cast<double>(areas[at + 3])};
}

std::vector<host::DisplayRect> monitors(xcb_connection_t* c, xcb_window_t root) {
  std::vector<host::DisplayRect> rects;
  // Asks for 1.5 because GetMonitors exists only from RandR 1.5. A reply of 1.4 or lower yields no
  // rects, and the whole screen is then used.
  auto version = fetchReply(c, xcb_randr_query_version_reply, xcb_randr_query_version(c, 1, 5));
  if (!version || (version->major_version == 1 && version->minor_version < 5)) return rects;
  // get_active is 1, so only monitors in use are listed.
  auto reply = fetchReply(c, xcb_randr_get_monitors_reply, xcb_randr_get_monitors(c, root, 1));
  if (!reply) return rects;
  for (auto it = xcb_randr_get_monitors_monitors_iterator(reply.get()); it.rem > 0;
       xcb_randr_monitor_info_next(&it)) {
    rects.push_back({static_cast<double>(it.data->x), static_cast<double>(it.data->y),
                     static_cast<double>(it.data->width), static_cast<double>(it.data->height)});
  }
  return rects;
}

}  // namespace

X11DisplayListing::X11DisplayListing(std::string displayName)
    : displayName_(std::move(displayName)) {}

std::optional<std::vector<host::DisplayDescription>> X11DisplayListing::activeDisplays() {
  std::lock_guard lock(mutex_);
  if (!connection_ || connection_->broken()) {
    connection_.reset();
    auto opened = X11Connection::open(displayName_.empty() ? nullptr : displayName_.c_str());
    if (!opened) return std::nullopt;
    connection_ = std::move(*opened);
  }
  xcb_connection_t* c = connection_->get();
  const xcb_screen_t* screen = connection_->screen();
  auto rects = monitors(c, connection_->root());
  // Without RandR 1.5, or with no monitors listed, the root screen becomes the single display.
  if (rects.empty()) {
    rects.push_back({0, 0, static_cast<double>(screen->width_in_pixels),
                     static_cast<double>(screen->height_in_pixels)});
  }
  const auto area = workArea(c, connection_->root());
  std::vector<host::DisplayDescription> displays;
  for (std::size_t i = 0; i < rects.size(); ++i) {
    host::DisplayRect visible = area ? intersection(rects[i], *area) : rects[i];
    // A monitor outside the work area keeps its full bounds rather than getting an empty frame.
    if (visible.width <= 0 || visible.height <= 0) visible = rects[i];
    displays.push_back(
        {.displayID = static_cast<std::uint32_t>(i + 1),
         .bounds = rects[i],
         .screen = host::DisplayScreen{.backingScale = 1.0, .visibleFrame = visible}});
  }
  // After a break the reads above come back empty, so the degraded list is not handed out.
  if (connection_->broken()) return std::nullopt;
  return displays;
}

}  // namespace tw::platform::x11
