/*
 * Opens a private X connection for capturing one window and builds the server-side state for it:
 * version handshakes, event selection, a damage object, the composite redirect and, when the
 * window is mapped, a named pixmap. Each step sets a flag only after it succeeds, and the
 * destructor undoes only the flagged steps. On any failed step `open` returns early, which
 * destroys the partly built object and so undoes what was already made. `namePixmap` and
 * `releasePixmap` keep at most one named pixmap at a time.
 */
#include "host/platform/x11/capture/x11_capture_resources.h"

#include <xcb/composite.h>
#include <xcb/damage.h>
#include <xcb/shm.h>
#include <xcb/xfixes.h>

#include <cstdlib>

#include "host/platform/x11/common/x11_reply.h"
#include "host/platform/x11/common/x11_window_queries.h"

namespace tw::platform::x11 {
namespace {

using host::WindowCaptureStreamError;

// Blocks until the server has handled the request and returns true when it reported no error.
bool checked(xcb_connection_t* c, xcb_void_cookie_t cookie) {
  xcb_generic_error_t* error = xcb_request_check(c, cookie);
  std::free(error);
  return error == nullptr;
}

}  // namespace

std::expected<std::unique_ptr<X11CaptureResources>, WindowCaptureStreamError>
X11CaptureResources::open(xcb_window_t client, const std::string& displayName, bool useShm,
                          bool tracksCursor) {
  auto opened = X11Connection::open(displayName.empty() ? nullptr : displayName.c_str());
  if (!opened) return std::unexpected(WindowCaptureStreamError::connectionFailed);
  // From here on, every error return destroys `r`, and its destructor releases what the earlier
  // steps created.
  std::unique_ptr<X11CaptureResources> r(new X11CaptureResources(std::move(*opened), client));
  xcb_connection_t* c = r->connection();

  const auto* composite = xcb_get_extension_data(c, &xcb_composite_id);
  const auto* damage = xcb_get_extension_data(c, &xcb_damage_id);
  const auto* shm = xcb_get_extension_data(c, &xcb_shm_id);
  const auto* xfixes = xcb_get_extension_data(c, &xcb_xfixes_id);
  // Composite and Damage are required; MIT-SHM and XFixes are optional and only turn features on.
  if (!composite || !composite->present || !damage || !damage->present) {
    return std::unexpected(WindowCaptureStreamError::startFailed);
  }
  // Each extension must be told the version we speak before its first request.
  auto compositeVersion =
      fetchReply(c, xcb_composite_query_version_reply, xcb_composite_query_version(c, 0, 4));
  auto damageVersion =
      fetchReply(c, xcb_damage_query_version_reply, xcb_damage_query_version(c, 1, 1));
  // Composite 0.4 is requested, but any reply from 0.2 up is accepted: a server answering 0.3
  // passes, while 0.1 fails.
  if (!compositeVersion || compositeVersion->minor_version < 2 || !damageVersion) {
    return std::unexpected(WindowCaptureStreamError::startFailed);
  }
  if (xfixes && xfixes->present) {
    auto v = fetchReply(c, xcb_xfixes_query_version_reply, xcb_xfixes_query_version(c, 4, 0));
    // A failed reply or a major version below 2 leaves `xfixes_` false, but the event base is
    // still recorded.
    r->xfixes_ = v && v->major_version >= 2;
    r->xfixesEvent_ = xfixes->first_event;
  }
  if (useShm && shm && shm->present) {
    auto v = fetchReply(c, xcb_shm_query_version_reply, xcb_shm_query_version(c));
    // Attaching by descriptor needs MIT-SHM 1.2.
    r->shm_ = v && (v->major_version > 1 || v->minor_version >= 2);
  }
  // Extension events arrive as this base plus the event's own code, which is how the stream loop
  // recognises them.
  r->damageEvent_ = damage->first_event;
  r->tracksCursor_ = tracksCursor;

  const auto geometry = readGeometry(c, r->root(), client);
  if (!geometry) return std::unexpected(WindowCaptureStreamError::windowUnavailable);
  r->width_ = geometry->width;
  r->height_ = geometry->height;
  r->depth_ = geometry->depth;
  r->mapped_ = isViewable(c, client);

  std::uint32_t events = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
  if (tracksCursor) {
    events |=
        XCB_EVENT_MASK_POINTER_MOTION | XCB_EVENT_MASK_ENTER_WINDOW | XCB_EVENT_MASK_LEAVE_WINDOW;
  }
  // A checked request, so a window that is already gone fails here as windowUnavailable.
  if (!checked(c, xcb_change_window_attributes_checked(c, client, XCB_CW_EVENT_MASK, &events))) {
    return std::unexpected(WindowCaptureStreamError::windowUnavailable);
  }
  r->eventsSelected_ = true;
  const xcb_damage_damage_t damageID = xcb_generate_id(c);
  // With NON_EMPTY, the server reports once and then stays quiet until the damage is subtracted.
  if (!checked(c,
               xcb_damage_create_checked(c, damageID, client, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY))) {
    return std::unexpected(WindowCaptureStreamError::startFailed);
  }
  r->damage_ = damageID;
  if (!checked(
          c, xcb_composite_redirect_window_checked(c, client, XCB_COMPOSITE_REDIRECT_AUTOMATIC))) {
    return std::unexpected(WindowCaptureStreamError::startFailed);
  }
  r->redirected_ = true;
  if (r->xfixes_ && tracksCursor) {
    xcb_xfixes_select_cursor_input(c, r->root(), XCB_XFIXES_CURSOR_NOTIFY_MASK_DISPLAY_CURSOR);
  }
  // A failure to name the pixmap here is not treated as an error; `pixmap_` simply stays 0.
  if (r->mapped_) r->namePixmap();
  xcb_flush(c);
  // Errors on the unchecked requests do not fail the call; only a connection that broke does.
  if (r->broken()) return std::unexpected(WindowCaptureStreamError::startFailed);
  return r;
}

X11CaptureResources::~X11CaptureResources() {
  if (broken()) return;
  xcb_connection_t* c = connection();
  releasePixmap();
  if (damage_ != 0) xcb_damage_destroy(c, damage_);
  if (redirected_) xcb_composite_unredirect_window(c, client_, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
  if (xfixes_ && tracksCursor_) xcb_xfixes_select_cursor_input(c, root(), 0);
  if (eventsSelected_) {
    const std::uint32_t none = XCB_EVENT_MASK_NO_EVENT;
    xcb_change_window_attributes(c, client_, XCB_CW_EVENT_MASK, &none);
  }
  // Waits until the server has processed the undo requests before the connection is released.
  connection_->sync();
}

bool X11CaptureResources::namePixmap() {
  releasePixmap();
  xcb_connection_t* c = connection();
  const xcb_pixmap_t p = xcb_generate_id(c);
  // On failure `pixmap_` is already 0, because `releasePixmap` cleared it.
  if (!checked(c, xcb_composite_name_window_pixmap_checked(c, client_, p))) return false;
  pixmap_ = p;
  return true;
}

void X11CaptureResources::releasePixmap() {
  // The id is cleared even on a broken connection, so a stale id is never freed later.
  if (pixmap_ != 0 && !broken()) xcb_free_pixmap(connection(), pixmap_);
  pixmap_ = 0;
}

}  // namespace tw::platform::x11
