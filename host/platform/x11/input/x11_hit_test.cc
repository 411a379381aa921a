#include "host/platform/x11/input/x11_hit_test.h"

#include "host/platform/x11/common/x11_reply.h"

namespace tw::platform::x11 {
namespace {

// Windows nest only a few levels below a top-level window (frame, client, its children).
constexpr int kDepthLimit = 16;

}  // namespace

bool sameClient(const X11Connection& connection, xcb_window_t a, xcb_window_t b) {
  const std::uint32_t clientBits = ~xcb_get_setup(connection.get())->resource_id_mask;
  return (a & clientBits) == (b & clientBits);
}

bool reachesTargetAt(X11Connection& connection, std::int32_t rootX, std::int32_t rootY,
                     xcb_window_t target) {
  xcb_connection_t* c = connection.get();
  const xcb_window_t root = connection.root();
  const auto x = static_cast<std::int16_t>(rootX);
  const auto y = static_cast<std::int16_t>(rootY);
  auto top = fetchReply(c, xcb_translate_coordinates_reply,
                        xcb_translate_coordinates(c, root, root, x, y));
  if (!top || top->child == XCB_WINDOW_NONE) return false;
  xcb_window_t window = top->child;
  if (window == target) return true;
  if (sameClient(connection, window, target)) {
    auto attributes =
        fetchReply(c, xcb_get_window_attributes_reply, xcb_get_window_attributes(c, window));
    if (attributes && attributes->override_redirect) return true;
  }
  for (int depth = 0; depth < kDepthLimit; ++depth) {
    auto below = fetchReply(c, xcb_translate_coordinates_reply,
                            xcb_translate_coordinates(c, root, window, x, y));
    if (!below || below->child == XCB_WINDOW_NONE) return false;
    window = below->child;
    if (window == target) return true;
  }
  return false;
}

}  // namespace tw::platform::x11
